// The highlighter's cost where a user feels it: the time from a chunk's arrival until the emulator
// has parsed it. Both sides write the same line into a fresh emulator; Norvik's side colours it
// first with the default rules.
import { JSDOM, VirtualConsole } from 'jsdom'

// The emulator probes for a canvas when it loads, which jsdom does not have; neither side draws, so
// that one complaint is dropped and every other message of the page still reaches the console.
const virtualConsole = new VirtualConsole()
virtualConsole.sendTo(console, { omitJSDOMErrors: true })
virtualConsole.on('jsdomError', (error) => {
  if (!error.message.startsWith('Not implemented: HTMLCanvasElement.prototype.getContext')) console.error(error)
})
const dom = new JSDOM('<!doctype html><html><body></body></html>', { virtualConsole })
Object.assign(globalThis, { window: dom.window, document: dom.window.document, self: dom.window })

const { Terminal } = await import('@xterm/xterm')
const { highlightHandle } = await import('../../ui/src/utils/terminal/highlight')
type Rule = Parameters<typeof highlightHandle>[1][number]

const rule = (regular: string, fontColor: string): Rule => ({
  regular, fontColor, backgroundColor: null, order: 80, remark: '', status: true,
})
// The rules a new installation starts with, in stored order.
const DEFAULTS: Rule[] = [
  rule('(\\d+\\.){3}\\d+(:\\d+)?', '#BA55D3'),
  rule('(d|-|l|b|c|p|s)((r|-)(w|-)(x|-)){3}', '#FF6347'),
  rule('\\b\\d+(\\.\\d+)?[KMGTP]i?B?\\b', '#FFF8B0'),
  rule('\\b(echo|ls|cd|pwd)\\b', '#4682B4'),
  rule('\\d{2}:\\d{2}(:\\d{2})?', '#7CFC00'),
  rule('\\b(\\d+)(\\.\\d+)?\\b', '#40E0D0'),
]

const unit = '10.0.0.1:22 drwxr-xr-x 12.5MiB ls 12:30:45 42 '
const line = unit.repeat(Math.ceil(65536 / unit.length)).slice(0, 65536) + '\r\n'

function write(term: InstanceType<typeof Terminal>, text: string): Promise<void> {
  return new Promise((resolve) => term.write(text, resolve))
}

async function once(colour: boolean): Promise<number> {
  const term = new Terminal({ cols: 200, rows: 50, scrollback: 1000, allowProposedApi: true })
  const start = performance.now()
  await write(term, colour ? highlightHandle(line, DEFAULTS) : line)
  const ms = performance.now() - start
  term.dispose()
  return ms
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const rounds = Number(process.env.NORVIK_BENCH_ROUNDS ?? 15)
const norvik: number[] = []
const reference: number[] = []
await once(true) // warm both paths' JIT
await once(false)
for (let i = 0; i < rounds; i++) {
  // alternate, so a noisy moment costs both sides alike
  norvik.push(await once(true))
  reference.push(await once(false))
}
const n = median(norvik)
const r = median(reference)
const spread = (xs: number[]) => `${Math.min(...xs).toFixed(1)}-${Math.max(...xs).toFixed(1)}`
console.log(
  `highlight_64k_line: norvik=${n.toFixed(1)}ms reference=${r.toFixed(1)}ms ratio=${(r / n).toFixed(2)}` +
    ` (spread norvik ${spread(norvik)} reference ${spread(reference)}, ${rounds} rounds)`,
)
