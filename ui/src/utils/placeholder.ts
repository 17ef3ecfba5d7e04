/**
 * Shortcut-command texts: placeholders are "{{name}}" on one line, lines whose first non-blank
 * character is "#" are comments (never typed, no parameters). One module for the parameter
 * dialog, the form's parameter list and the completion box.
 */

export interface PlaceholderArg {
  name: string
  desc?: string | null
  defaultValue?: string | null
}

/** CR LF, then CR, become LF. */
export function normalizeLineEnds(text: string): string {
  return text.replace(/\r\n/g, '\n').replace(/\r/g, '\n')
}

function isComment(line: string): boolean {
  return line.trimStart().startsWith('#')
}

/** The text without its comment lines. */
export function removeComments(text: string): string {
  return normalizeLineEnds(text)
    .split('\n')
    .filter((line) => !isComment(line))
    .join('\n')
}

/** The distinct placeholder names of the non-comment lines, as written, in order of first appearance. */
export function extractPlaceholders(text: string): string[] {
  const names: string[] = []
  for (const line of removeComments(text).split('\n')) {
    let from = 0
    for (;;) {
      const open = line.indexOf('{{', from)
      if (open < 0) break
      const close = line.indexOf('}}', open + 2)
      if (close < 0) break
      const name = line.slice(open + 2, close)
      if (!names.includes(name)) names.push(name)
      from = close + 2
    }
  }
  return names
}

/**
 * The text to type: comments removed, each placeholder replaced by its value, by its own name when
 * the value is empty, by nothing when the name is blank; inserted text is not scanned again.
 */
export function resolvePlaceholders(text: string, values: Record<string, string | null | undefined>): string {
  const source = removeComments(text)
  let out = ''
  let from = 0
  for (;;) {
    const open = source.indexOf('{{', from)
    if (open < 0) break
    const close = source.indexOf('}}', open + 2)
    if (close < 0) break
    const name = source.slice(open + 2, close)
    out += source.slice(from, open)
    if (name.trim() !== '') {
      const value = values[name]
      out += value ? value : name
    }
    from = close + 2
  }
  return out + source.slice(from)
}

/**
 * The parameter list after an edit of the text: every parameter whose placeholder is gone is
 * dropped (however many one edit removed), survivors keep their place and their defaults, and new
 * names are appended. A rename of the only changed placeholder replaces it in place.
 */
export function syncParameters(previous: PlaceholderArg[], text: string): PlaceholderArg[] {
  const names = extractPlaceholders(text)
  const byName = new Map(previous.map((arg) => [arg.name, arg]))
  if (names.length === previous.length) return names.map((name) => byName.get(name) ?? { name, desc: null, defaultValue: null })
  const kept = previous.filter((arg) => names.includes(arg.name))
  const added = names.filter((name) => !byName.has(name)).map((name) => ({ name, desc: null, defaultValue: null }))
  return [...kept, ...added]
}
