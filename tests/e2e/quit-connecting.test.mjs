// Quitting while a tab still connects: the server takes the connection and never says a word, so
// the tab's open waits in the handshake (whose own limit is 30 s) when the user closes the window.
// The application ends at once and cleanly, without trying the server again.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import net from 'node:net'
import { By, pressClosing } from './lib/harness.mjs'
import {
  createSshSession,
  openSession,
  startSignedInApp,
  stopSignedInApp,
  waitFor,
} from './lib/session-helpers.mjs'

let desktop
let driver
let silent

/**
 * A loopback server that accepts and never answers. `greeted` counts the clients that sent an SSH
 * greeting: a tab's open, which then waits for the server's (the session list's reachability check
 * connects too, and says nothing).
 */
function startSilentServer() {
  const clients = []
  const counts = { greeted: 0 }
  const server = net.createServer((socket) => {
    clients.push(socket)
    let heard = ''
    socket.on('data', (data) => {
      if (heard.startsWith('SSH-')) return
      heard += data.toString('latin1')
      if (heard.startsWith('SSH-')) counts.greeted++
    })
    socket.on('error', () => {})
  })
  return new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        counts,
        stop: () => {
          for (const socket of clients) socket.destroy()
          return new Promise((done) => server.close(() => done()))
        },
      }),
    )
  })
}

before(async () => {
  silent = await startSilentServer()
  ;({ desktop, driver } = await startSignedInApp())
})
after(async () => {
  await stopSignedInApp({ desktop })
  await silent?.stop()
})

test('closing the window while a tab waits on a server that never answers ends the application at once', async () => {
  await createSshSession(driver, { name: 'nv-silent', port: silent.port, user: 'nobody', password: 'never-used' })
  await openSession(driver, 'nv-silent')
  await waitFor(() => silent.counts.greeted === 1, { timeout: 20000, what: 'the tab to wait on the server' })

  const run = desktop.runsRecorded().at(-1)
  const pressed = Date.now()
  await pressClosing((await driver.findElements(By.css('.window-button .control')))[2])
  // a bound on hanging, not a speed figure: far below the handshake's own limit
  await waitFor(() => desktop.runsRecorded().find((r) => r.id === run.id).code !== null, { timeout: 15000, what: 'the exit' })
  const took = Date.now() - pressed
  const ended = desktop.runsRecorded().find((r) => r.id === run.id)
  assert.equal(ended.code, 0, ended.stderr)
  assert.ok(ended.stdout.endsWith('程序退出\n'), ended.stdout.slice(-200))
  assert.ok(took < 15000, `the exit took ${took} ms`)
  assert.equal(silent.counts.greeted, 1, 'the application tried the server again')
})
