// The Docker Engine peer of a test file: podman's service (tests/peers/podman.sh), or Debian's
// Docker Engine (tests/peers/dockerd.sh) when NORVIK_DOCKER_PEER is "dockerd". Both hold the same
// image, containers and volume; `cli(...args)` runs that engine's own command line on it, and
// `restart()` starts it again on the same port after `stop()`.
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { sourceDir } from './harness.mjs'

export const enginePeerName = process.env.NORVIK_DOCKER_PEER === 'dockerd' ? 'dockerd' : 'podman'

/** The engine on a free port below `dir`; a failed start throws with the peer script's own text. */
export function startEngine(dir) {
  const script = path.join(sourceDir, 'tests/peers', `${enginePeerName}.sh`)
  let out
  try {
    out = execFileSync('bash', [script, 'start', dir], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
  } catch (e) {
    throw new Error(`${enginePeerName}.sh start: ${e.stderr || e.message}`)
  }
  const port = Number(out.trim())
  return {
    name: enginePeerName,
    port,
    dir,
    cli: (...args) => execFileSync('bash', [script, 'cli', dir, ...args], { encoding: 'utf8' }).trim(),
    stop: () => execFileSync('bash', [script, 'stop', dir]),
    restart: () => execFileSync('bash', [script, 'start', dir, '--port', String(port)]),
  }
}
