/**
 * A fresh channel id for a terminal tab. The back end reads channel ids as 16-byte tokens (UUID
 * forms or hexadecimal), so every opening, a duplicated tab's included, gets a random UUID.
 */
export function newChannelId(): string {
  return crypto.randomUUID()
}
