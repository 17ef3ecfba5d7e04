# The root file system of the test image both container engines import (localhost/bb:latest):
# every busybox applet, bash with its libraries, the xterm-256color terminfo entry and
# /data/cjk.txt (1 MiB of UTF-8). Packed as DIR/bb.tar, unpacked in DIR/rootfs.
#   build_rootfs DIR
build_rootfs() {
  local dir="$1" root="$1/rootfs" lib
  rm -rf "$root"
  mkdir -p "$root/bin" "$root/data" "$root/tmp" "$root/root" "$root/etc" "$root/usr/share/terminfo/x"
  cp /bin/busybox "$root/bin/busybox"
  for applet in $(/bin/busybox --list); do [ "$applet" = busybox ] || ln -sf busybox "$root/bin/$applet"; done
  rm -f "$root/bin/bash"
  cp /bin/bash "$root/bin/bash"
  for lib in $(ldd /bin/bash | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
  cp /usr/share/terminfo/x/xterm-256color "$root/usr/share/terminfo/x/" 2>/dev/null ||
    cp /lib/terminfo/x/xterm-256color "$root/usr/share/terminfo/x/"
  echo "root:x:0:0:root:/root:/bin/bash" > "$root/etc/passwd"
  echo "root:x:0:" > "$root/etc/group"
  # exactly 1 MiB of CJK text: 5433 lines of 64 characters (193 bytes each) and a 7-byte last line
  local line="" i
  for i in $(seq 0 63); do line+="$(printf '\\u%04x' $((0x4E00 + i * 97)))"; done
  line="$(printf "$line")"
  for i in $(seq 1 5433); do printf '%s\n' "$line"; done > "$root/data/cjk.txt"
  printf 'tail..\n' >> "$root/data/cjk.txt"
  tar -C "$root" -cf "$dir/bb.tar" .
}

