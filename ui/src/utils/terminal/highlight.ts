import { getHighlight as readHighlight } from '@/service/setting'
import { shown } from '@/utils/shown'

export interface Highlight {
  regular: string
  fontColor: string | null
  backgroundColor: string | null
  order: number
  remark: string
  status: boolean
}

export interface TextToken {
  type: 'text' | 'ansi'
  content: string
  length: number
}

export interface HighlightRange {
  start: number
  end: number
  fg: string | null
  bg: string | null
}

// An OSC body stops at the first BEL, ESC or ST: an ESC inside it ends the sequence in a terminal too,
// and an unterminated start then costs a scan to the next ESC, not to the end of the line for each one.
const ANSI_SOURCE =
  '(?:\\u001B\\][^\\u0007\\u001B\\u009C]*(?:\\u0007|\\u001B\\u005C|\\u009C))|[\\u001B\\u009B][[\\]()#;?]*(?:\\d{1,4}(?:[;:]\\d{0,4})*)?[\\dA-PR-TZcf-nq-uy=><~]'

export function ansiRegex(): RegExp {
  return new RegExp(ANSI_SOURCE, 'g')
}

/** Red, green and blue in decimal joined by ";"; "" for a missing or unreadable colour. */
export function hexToRgb(color: string | null | undefined): string {
  if (!color) return ''
  const m = /^#?([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})/.exec(color)
  if (!m) return ''
  return [m[1], m[2], m[3]].map((h) => parseInt(h, 16)).join(';')
}

// One expression for every line: the scan below always starts it from the beginning.
const ANSI = ansiRegex()

export function parseTextWithAnsi(line: string): TextToken[] {
  const tokens: TextToken[] = []
  const re = ANSI
  re.lastIndex = 0
  let last = 0
  let m: RegExpExecArray | null
  while ((m = re.exec(line))) {
    if (m.index > last) {
      const content = line.slice(last, m.index)
      tokens.push({ type: 'text', content, length: content.length })
    }
    tokens.push({ type: 'ansi', content: m[0], length: 0 })
    last = m.index + m[0].length
    if (m[0].length === 0) re.lastIndex++
  }
  if (last < line.length) {
    const content = line.slice(last)
    tokens.push({ type: 'text', content, length: content.length })
  }
  return tokens
}

/** hexToRgb for the few colours of a rule list, read once each. */
const rgbOf = new Map<string, string>()
function cachedRgb(color: string | null | undefined): string {
  if (!color) return ''
  let rgb = rgbOf.get(color)
  if (rgb === undefined) {
    rgb = hexToRgb(color)
    if (rgbOf.size > 256) rgbOf.clear()
    rgbOf.set(color, rgb)
  }
  return rgb
}

/** The sequences around a coloured piece, per pair of colours of a rule list. */
const wrapperOf = new Map<string, [string, string] | null>()

/** The sequences that open and close a piece in these colours; null when neither is readable. */
function wrapperFor(fgColor: string | null | undefined, bgColor: string | null | undefined): [string, string] | null {
  const key = (fgColor ?? '') + '|' + (bgColor ?? '')
  let wrapper = wrapperOf.get(key)
  if (wrapper === undefined) {
    const fg = cachedRgb(fgColor)
    const bg = cachedRgb(bgColor)
    const params: string[] = []
    const resets: string[] = []
    if (fg) {
      params.push('38;2;' + fg)
      resets.push('39')
    }
    if (bg) {
      params.push('48;2;' + bg)
      resets.push('49')
    }
    wrapper = params.length ? [`\x1b[${params.join(';')}m`, `\x1b[${resets.join(';')}m`] : null
    if (wrapperOf.size > 256) wrapperOf.clear()
    wrapperOf.set(key, wrapper)
  }
  return wrapper
}

function colour(piece: string, range: HighlightRange | undefined): string {
  const wrapper = wrapperFor(range?.fg, range?.bg)
  return wrapper ? wrapper[0] + piece + wrapper[1] : piece
}

/**
 * Writes the tokens back with each range coloured. The ranges never overlap (highlightLine keeps a
 * match only where no earlier one lies), so one walk over the tokens and the sorted ranges does it.
 */
export function rebuildTextWithHighlight(tokens: TextToken[], ranges: HighlightRange[]): string {
  const sorted = [...ranges].sort((a, b) => a.start - b.start)
  let out = ''
  let pos = 0
  let next = 0
  for (const token of tokens) {
    if (token.type === 'ansi') {
      out += token.content
      continue
    }
    const a = pos
    const b = pos + token.length
    pos = b
    while (next < sorted.length && sorted[next].end <= a) next++
    let at = a
    for (let i = next; i < sorted.length && sorted[i].start < b; i++) {
      const r = sorted[i]
      const from = Math.max(r.start, a)
      const to = Math.min(r.end, b)
      out += token.content.slice(at - a, from - a) + colour(token.content.slice(from - a, to - a), r)
      at = to
    }
    out += token.content.slice(at - a)
  }
  return out
}

/** The most copies unrolling may make of one group, and the longest expression it may write. */
const UNROLL_COUNT = 8
const UNROLL_LENGTH = 4096

/**
 * The expression with each group repeated an exact number of times ("(r|-){3}") written out that
 * many times instead. The page's expression engine runs a counted group in its interpreter, several
 * times slower than the compiled code it makes of the same group written out, and every chunk of
 * output is searched for every rule: a flood of lines no rule matches paid that per character
 * (two of the default rules held a flood's last lines back about as long as the emulator took to
 * parse them). An exact count has no choice to backtrack into, so the copies in a row find the
 * same matches at the same places; only the numbering of the groups changes, and nothing reads
 * the groups. An expression that refers to a group (\1, \k<name>) or names one, which a copy
 * would name twice, is left as it is.
 */
export function unrollCountedGroups(source: string): string {
  if (/\\[1-9k]|\(\?</.test(source)) return source
  let out = ''
  const starts: number[] = []
  let inClass = false
  for (let i = 0; i < source.length; i++) {
    const c = source[i]
    if (c === '\\') {
      out += source.slice(i, i + 2)
      i++
    } else if (inClass) {
      // a "]" right after "[" or "[^" ends the class, as the expression reads it
      if (c === ']') inClass = false
      out += c
    } else if (c === '[') {
      inClass = true
      out += c
      if (source[i + 1] === '^') out += source[++i]
    } else if (c === '(') {
      starts.push(out.length)
      out += c
    } else if (c === ')') {
      out += c
      const start = starts.pop()
      const count = /^\{(\d+)\}(?!\?)/.exec(source.slice(i + 1))
      const n = count ? Number(count[1]) : 0
      if (start !== undefined && count && n >= 2 && n <= UNROLL_COUNT) {
        out = out.slice(0, start) + out.slice(start).repeat(n)
        i += count[0].length
        if (out.length > UNROLL_LENGTH) return source
      }
    } else {
      out += c
    }
  }
  return out
}

/** Compiled expressions per rule list; a rule that does not compile is null and skipped. */
const compiled = new WeakMap<Highlight[], (RegExp | null)[]>()

function compiledRules(rules: Highlight[]): (RegExp | null)[] {
  let list = compiled.get(rules)
  if (!list) {
    list = rules.map((rule) => {
      try {
        const original = new RegExp(rule.regular, 'g')
        try {
          return new RegExp(unrollCountedGroups(rule.regular), 'g')
        } catch {
          return original
        }
      } catch {
        return null
      }
    })
    compiled.set(rules, list)
  }
  return list
}

/**
 * Whether an expression that finds nothing in a whole chunk finds nothing in any of its lines
 * either. A match inside a line reads only that line's characters, and a word boundary reads the
 * line's ends as the "\r\n" around them read: neither a word character. Only an anchor (^, $)
 * and a look-around can tell the end of a line from the end of the text, so an expression with one
 * of those outside a character class is always tried line by line.
 */
export function lineLocal(source: string): boolean {
  let inClass = false
  for (let i = 0; i < source.length; i++) {
    const c = source[i]
    if (c === '\\') {
      i++
    } else if (inClass) {
      if (c === ']') inClass = false
    } else if (c === '[') {
      // a "]" right after "[" or "[^" ends the class, as the expression reads it
      inClass = true
    } else if (c === '^' || c === '$') {
      return false
    } else if (c === '(' && source[i + 1] === '?') {
      const next = source[i + 2]
      const after = source[i + 3]
      if (next === '=' || next === '!' || (next === '<' && (after === '=' || after === '!'))) return false
    }
  }
  return true
}

const local = new WeakMap<RegExp, boolean>()

/** Whether the expression has a non-empty match anywhere in the text. */
function foundIn(re: RegExp, text: string): boolean {
  re.lastIndex = 0
  let m: RegExpExecArray | null
  while ((m = re.exec(text))) {
    if (m[0].length) return true
    re.lastIndex = m.index + 1
  }
  return false
}

/**
 * The rules, in order, that can match somewhere in a chunk free of escape sequences: a rule that
 * finds nothing in the whole chunk is left out, so a flood of lines no rule matches (`yes`, most
 * of a build log) costs one scan per rule instead of one per line and rule. A chunk holding an
 * escape sequence is matched without its sequences, line by line, and keeps every rule.
 */
function rulesFor(text: string, rules: Highlight[], expressions: (RegExp | null)[]): [Highlight[], (RegExp | null)[]] {
  if (hasEscape(text)) return [rules, expressions]
  const keptRules: Highlight[] = []
  const keptExpressions: RegExp[] = []
  for (let i = 0; i < rules.length; i++) {
    const re = expressions[i]
    if (!rules[i].status || !re) continue
    let lineByLine = local.get(re)
    if (lineByLine === undefined) {
      lineByLine = lineLocal(re.source)
      local.set(re, lineByLine)
    }
    if (lineByLine && !foundIn(re, text)) continue
    keptRules.push(rules[i])
    keptExpressions.push(re)
  }
  return [keptRules, keptExpressions]
}

function isFree(taken: Int32Array, start: number, end: number): boolean {
  for (let i = start; i < end; i++) if (taken[i]) return false
  return true
}

/**
 * How many matches one chunk may look at: one per character of the largest chunk the back end
 * sends. Past it the rest of the chunk is written uncoloured, so a stream of long lines full of
 * matches cannot hold the page's main thread.
 */
export const MATCHES_PER_CHUNK = 65536

interface Budget {
  matches: number
}

/** Shared by every line without a match; never written to. */
const NO_MATCHES = Object.freeze([]) as unknown as number[]

function highlightLine(
  line: string,
  rules: Highlight[],
  expressions: (RegExp | null)[],
  wrappers: ([string, string] | null)[],
  budget: Budget,
): string {
  if (budget.matches <= 0) return line
  if (!line) return line
  // Most output lines carry no escape sequence: their plain text is the line itself.
  const tokens = hasEscape(line) ? parseTextWithAnsi(line) : null
  const plain = tokens ? tokens.filter((t) => t.type === 'text').map((t) => t.content).join('') : line
  if (!plain) return line
  // The kept matches, k-th at starts[k]..ends[k] by rule owners[k]; a long line holds thousands.
  // Most lines of a flood have none: the lists are made at the first one.
  let starts: number[] = NO_MATCHES
  let ends: number[] = NO_MATCHES
  let owners: number[] = NO_MATCHES
  // Which characters an earlier rule's match already holds: k + 1 where kept match k starts, -1
  // in the rest of it. One rule's matches never overlap each other, so checking and marking them
  // costs at most the line's length per rule; the first rule that matches has nothing to check
  // against, and a line one rule matches needs no marks at all (its matches come in line order).
  let taken: Int32Array | null = null
  let firstMatching = -1
  for (let i = 0; i < rules.length && budget.matches > 0; i++) {
    const rule = rules[i]
    const re = expressions[i]
    if (!rule.status || !re) continue
    re.lastIndex = 0
    let m: RegExpExecArray | null
    while ((m = re.exec(plain))) {
      const start = m.index
      const end = start + m[0].length
      if (m[0].length === 0) {
        re.lastIndex = start + 1
        continue
      }
      if (--budget.matches <= 0) break
      if (firstMatching < 0) firstMatching = i
      if (firstMatching !== i && !taken) {
        taken = new Int32Array(plain.length)
        for (let k = 0; k < starts.length; k++) {
          taken.fill(-1, starts[k], ends[k])
          taken[starts[k]] = k + 1
        }
      }
      if (!taken || isFree(taken, start, end)) {
        if (taken) {
          taken.fill(-1, start, end)
          taken[start] = starts.length + 1
        }
        if (starts === NO_MATCHES) {
          starts = []
          ends = []
          owners = []
        }
        starts.push(start)
        ends.push(end)
        owners.push(i)
      }
    }
  }
  if (!starts.length) return line
  if (tokens) {
    const kept: HighlightRange[] = starts.map((start, k) => ({
      start,
      end: ends[k],
      fg: rules[owners[k]].fontColor,
      bg: rules[owners[k]].backgroundColor,
    }))
    return rebuildTextWithHighlight(tokens, kept)
  }
  // the line is one text token: its kept matches, in line order, each in its rule's colours
  let out = ''
  let pos = 0
  const piece = (k: number) => {
    const start = starts[k]
    const end = ends[k]
    const wrapper = wrappers[owners[k]]
    const text = line.slice(start, end)
    out += line.slice(pos, start) + (wrapper ? wrapper[0] + text + wrapper[1] : text)
    pos = end
  }
  if (!taken) {
    for (let k = 0; k < starts.length; k++) piece(k)
  } else {
    for (let at = 0; at < taken.length; at++) {
      const k = taken[at]
      if (k > 0) {
        piece(k - 1)
        at = pos - 1
      }
    }
  }
  return out + line.slice(pos)
}

/** Whether the text holds an ESC or a C1 CSI, the only characters an escape sequence starts with. */
function hasEscape(text: string): boolean {
  return text.includes('\x1b') || text.includes('\x9b')
}

/** Colours one output chunk by the rules, in list order; title sequences pass untouched. */
export function highlightHandle(text: string, rules: Highlight[]): string {
  if (text.includes(']1;') || text.includes(']2;')) return text
  if (!rules.length) return text
  const [chunkRules, expressions] = rulesFor(text, rules, compiledRules(rules))
  if (!chunkRules.length) return text
  // A flood often repeats its lines (`yes`, progress and log lines): each distinct short line of
  // the chunk runs the rules once. Under a flood this runs for every line parsed, and what it
  // allocates per line is what the page's heap grows by between collections: so the chunk is walked
  // in place, and only the lines a rule changed are copied into a new text.
  const budget: Budget = { matches: MATCHES_PER_CHUNK }
  const wrappers = chunkRules.map((rule) => wrapperFor(rule.fontColor, rule.backgroundColor))
  // With no more lines than are remembered, every short line would be remembered: a line no rule
  // matched reads the same when it is run again and takes nothing from the budget, so only the
  // lines that matched need to be. With more, the first REMEMBERED_LINES distinct ones are, as
  // which repeats take from the budget depends on it.
  const fewLines = lineCount(text) < REMEMBERED_LINES
  let seen: Map<string, string> | null = null
  let out = ''
  let changed = false
  let copied = 0
  for (let start = 0; start <= text.length; ) {
    let end = text.indexOf('\r\n', start)
    if (end < 0) end = text.length
    const line = text.slice(start, end)
    let lit: string | undefined
    if (line.length > REMEMBERED_LINE) {
      lit = highlightLine(line, chunkRules, expressions, wrappers, budget)
    } else {
      lit = seen?.get(line)
      if (lit === undefined) {
        const before = budget.matches
        lit = highlightLine(line, chunkRules, expressions, wrappers, budget)
        if ((!fewLines || budget.matches !== before) && (seen ??= new Map()).size < REMEMBERED_LINES) seen.set(line, lit)
      }
    }
    if (lit !== line) {
      out += text.slice(copied, start) + lit
      copied = end
      changed = true
    }
    start = end + 2
  }
  return changed ? out + text.slice(copied) : text
}

/** How many lines "\r\n" splits the text into. */
function lineCount(text: string): number {
  let n = 1
  for (let i = text.indexOf('\r\n'); i !== -1; i = text.indexOf('\r\n', i + 2)) n++
  return n
}

const REMEMBERED_LINE = 256
const REMEMBERED_LINES = 4096

// ---- the window's rule cache ----

let highlightCache: Highlight[] | null = null
let loading: Promise<void> | null = null

export function setHighlight(list: Highlight[]): void {
  highlightCache = Array.isArray(list) ? [...list] : []
}

export function getHighlightCache(): Highlight[] | null {
  return highlightCache
}

/** For tests. */
export function resetHighlightCache(): void {
  highlightCache = null
  loading = null
}

export function getHighlight(): Promise<Highlight[]> {
  return shown(readHighlight()) as Promise<Highlight[]>
}

/** Asks for the rules unless a request is already on its way; a failure leaves the cache empty. */
export function loadHighlight(load: () => Promise<Highlight[]> = getHighlight): Promise<void> {
  if (loading) return loading
  loading = load()
    .then((list) => setHighlight(Array.isArray(list) ? list : []))
    .catch(() => {})
    .finally(() => {
      loading = null
    })
  return loading
}

/** The output step: unchanged until the rules are loaded and in the alternate screen. */
export function highlightOutput(text: string, alternateScreen: boolean): string {
  const rules = highlightCache
  if (!rules) {
    void loadHighlight()
    return text
  }
  if (alternateScreen) return text
  try {
    return highlightHandle(text, rules)
  } catch (e) {
    console.error('highlighting failed:', e)
    return text
  }
}
