// The QR image service is a build setting (NORVIK_QR_HOST), handed to the UI build as VITE_NORVIK_QR_HOST.
const host = String(import.meta.env.VITE_NORVIK_QR_HOST ?? '').replace(/\/+$/, '')

/** The image of the QR code for this ticket; the ticket goes into the address as the service gave it. */
export function qrImageUrl(ticket: string): string {
  return `${host}/cgi-bin/showqrcode?ticket=${ticket}`
}
