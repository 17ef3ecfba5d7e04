export interface OscReport {
  currentDir?: string
  historyFile?: string
}

/** The text between the first and the second "=" of an argument. */
function valueOf(argument: string): string {
  const parts = argument.split('=')
  return parts[1] ?? ''
}

/** Reads the shell's OSC 1337 reports; a later report in the same text replaces an earlier one. */
export function oscHandle(text: string): OscReport {
  const out: OscReport = {}
  let p = 0
  for (;;) {
    const start = text.indexOf('\x1b]', p)
    const bel = text.indexOf('\x07', p)
    if (start < 0 || bel < 0) break
    const body = text.slice(start + 2)
    p = bel + 1
    const end = body.indexOf('\x07')
    const sequence = end < 0 ? body : body.slice(0, end)
    const [code, ...rest] = sequence.split(';')
    if (code.trim() === '' || Number(code) !== 1337) continue
    const argument = rest.join(';')
    if (argument.startsWith('CurrentDir=')) out.currentDir = valueOf(argument)
    else if (argument.startsWith('HistoryFile=')) out.historyFile = valueOf(argument)
  }
  return out
}
