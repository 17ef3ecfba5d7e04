import { shellQrHost } from '@/shell'

// The QR image service is a build setting (NORVIK_QR_HOST). The shell names it at start-up (a test
// run under automation may point it at a loopback host); the UI build's copy stands in without one.
const buildHost = String(import.meta.env.VITE_NORVIK_QR_HOST ?? '')

/** The image of the QR code for this ticket; the ticket goes into the address as the service gave it. */
export function qrImageUrl(ticket: string): string {
  const host = (shellQrHost() || buildHost).replace(/\/+$/, '')
  return `${host}/cgi-bin/showqrcode?ticket=${ticket}`
}
