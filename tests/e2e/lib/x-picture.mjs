// Pictures of the application's window taken from the X server, as a user would see them on the
// screen. The driver's own screenshots are drawn by the web process from its compositing layers; a
// window that paints without GL has none, and the driver's screenshot of it never returns.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { activeWindow, clientWindows } from './harness.mjs'

// An XWD dump (what `xwd` writes): a header of 25 big-endian 32-bit fields, the window's name up to
// the header's size, a colour map of 12-byte entries, then the rows of a ZPixmap. Decoded to RGB
// rows, the shape decodePng gives.
export function decodeXwd(buffer) {
  const field = (i) => buffer.readUInt32BE(i * 4)
  const headerSize = field(0)
  const [format, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [field(2), field(4), field(5), field(7), field(11), field(12)]
  const [redMask, greenMask, blueMask, colours] = [field(14), field(15), field(16), field(19)]
  assert.equal(format, 2, 'an XWD picture in ZPixmap format')
  assert.ok(bitsPerPixel === 32 || bitsPerPixel === 24, `an XWD picture of 24 or 32 bits a pixel, not ${bitsPerPixel}`)
  const pixels = headerSize + colours * 12
  assert.ok(buffer.length >= pixels + height * bytesPerLine, 'the XWD picture is whole')
  const shift = (mask) => (mask ? 31 - Math.clz32(mask & -mask) : 0)
  const channel = (value, mask) => ((value & mask) >>> shift(mask)) & 0xff
  const step = bitsPerPixel / 8
  const data = Buffer.alloc(width * height * 3)
  for (let row = 0; row < height; row++) {
    for (let col = 0; col < width; col++) {
      const at = pixels + row * bytesPerLine + col * step
      let value = 0
      for (let b = 0; b < step; b++) value |= buffer[at + (byteOrder === 0 ? b : step - 1 - b)] << (8 * b)
      const out = (row * width + col) * 3
      data[out] = channel(value, redMask)
      data[out + 1] = channel(value, greenMask)
      data[out + 2] = channel(value, blueMask)
    }
  }
  return { width, height, channels: 3, data }
}

// The window of the running application that has the focus (else the first it opened), as the X
// server holds it. The page fills its window from the top-left corner, so a box the page gives in
// its viewport is the same box in this picture.
export function windowPicture(desktop) {
  const running = desktop.runsRecorded().filter((r) => r.code === null).map((r) => r.pid)
  const windows = clientWindows(desktop).filter((w) => running.includes(w.pid))
  assert.ok(windows.length > 0, `a window of the running application (pids ${running.join(', ')})`)
  const active = activeWindow(desktop)
  const chosen = windows.find((w) => Number.parseInt(w.id, 16) === active) ?? windows[0]
  return decodeXwd(execFileSync('xwd', ['-silent', '-id', chosen.id], { env: desktop.env, maxBuffer: 512 * 1024 * 1024 }))
}

// The box an element takes in the page's viewport, as a region of windowPicture's picture.
export async function viewportBox(driver, element) {
  return driver.executeScript(`const r = arguments[0].getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height }`, element)
}
