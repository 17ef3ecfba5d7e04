#!/bin/bash
# Runs each time a terminal opens on this server with its init script on, before the shell starts.
# It prints nothing and changes nothing the second time. It installs a prompt hook beside itself:
# at each prompt of an interactive bash or zsh the hook reports the working directory and the
# history file (OSC 1337 "CurrentDir=" and "HistoryFile="), so the terminal can follow the shell
# and take over its history without ever typing into it. Other shells source it and get nothing.
set -u

dir=${BASH_SOURCE[0]%/*}
[[ $dir == "${BASH_SOURCE[0]}" ]] && dir=.
cd "$dir" 2>/dev/null || exit 0
hook="$PWD/shell_hook.sh"
marker='# norvik-shell-hook'

read -r -d '' body <<'HOOK'
# Reports the shell's directory and history file to the terminal at each prompt (bash and zsh,
# interactive only). An existing PROMPT_COMMAND or precmd is kept; the exit status is kept too.
if [ -n "${BASH_VERSION:-}${ZSH_VERSION:-}" ]; then
  case $- in
    *i*)
      __norvik_report() {
        local status=$? history_file
        if [ -n "${HISTFILE:-}" ]; then
          history_file=$HISTFILE
        elif [ -n "${ZSH_VERSION:-}" ]; then
          history_file=$HOME/.zsh_history
        else
          history_file=$HOME/.bash_history
        fi
        printf '\033]1337;CurrentDir=%s\007\033]1337;HistoryFile=%s\007' "$PWD" "$history_file"
        return $status
      }
      if [ -n "${ZSH_VERSION:-}" ]; then
        eval 'if (( ! ${precmd_functions[(Ie)__norvik_report]} )); then precmd_functions+=(__norvik_report); fi'
      else
        case ";${PROMPT_COMMAND:-};" in
          *";__norvik_report;"*) ;;
          *) PROMPT_COMMAND="__norvik_report${PROMPT_COMMAND:+;$PROMPT_COMMAND}" ;;
        esac
      fi
      ;;
  esac
fi
HOOK

# Rewritten only when it differs, so an unchanged hook keeps its time stamp.
if [[ ! -f $hook || $(<"$hook") != "$body" ]]; then
  printf '%s\n' "$body" >"$hook.partial" && mv -f "$hook.partial" "$hook"
fi

# The hook's path single-quoted: a home may hold a quote.
quoted=${hook//\'/\'\\\'\'}
line="[ -f '$quoted' ] && . '$quoted' $marker"

add_line() {
  local file=$1
  [[ -f $file ]] && grep -qF -- "$marker" "$file" 2>/dev/null && return 0
  printf '\n%s\n' "$line" >>"$file" 2>/dev/null || true
}

add_line "$HOME/.bashrc"
# A login shell reads only the first of these; a new .profile never hides an existing file.
login_file="$HOME/.profile"
for candidate in "$HOME/.bash_profile" "$HOME/.bash_login" "$HOME/.profile"; do
  if [[ -f $candidate ]]; then
    login_file=$candidate
    break
  fi
done
add_line "$login_file"
if [[ -f $HOME/.zshrc ]] || command -v zsh >/dev/null 2>&1; then
  add_line "$HOME/.zshrc"
fi
exit 0
