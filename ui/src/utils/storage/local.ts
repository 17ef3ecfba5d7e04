// Only the cipher and the text encoding it needs: the whole library would bring every algorithm
// it has into the main page, to be evaluated and kept there for as long as the page lives.
import AES from 'crypto-js/aes'
import Utf8 from 'crypto-js/enc-utf8'

/** Seven days, the expiry of every value that does not say otherwise. */
export const DEFAULT_EXPIRE_SECONDS = 60 * 60 * 24 * 7

interface StoredRecord {
  value: unknown
  expire: number | null
}

export interface LocalStorageWrapper<Keys extends string = string> {
  /** Stores `value`; `expire` in seconds from now, null for never. Quota errors reach the caller. */
  set(key: Keys, value: unknown, expire?: number | null): void
  /** The stored value, or null when absent, expired, or unreadable (which also removes the item). */
  get<T = unknown>(key: Keys): T | null
  remove(key: Keys): void
}

function decode(text: string, passphrase: string): StoredRecord | null {
  try {
    const json = AES.decrypt(text, passphrase).toString(Utf8)
    if (!json) return null
    const record = JSON.parse(json) as unknown
    if (!record || typeof record !== 'object' || Array.isArray(record)) return null
    const { expire } = record as { expire?: unknown }
    if (expire !== null && typeof expire !== 'number') return null
    return record as StoredRecord
  } catch {
    return null
  }
}

/**
 * Values are stored as crypto-js passphrase-mode AES of the JSON record {value, expire} (OpenSSL's
 * "Salted__" form, MD5 key derivation), so nothing is kept in clear text and stale values go away
 * on their own.
 */
export function createLocalStorage<Keys extends string = string>(
  storage: () => Storage,
  passphrase: string,
  now: () => number = () => Date.now(),
): LocalStorageWrapper<Keys> {
  return {
    set(key, value, expire = DEFAULT_EXPIRE_SECONDS) {
      const record: StoredRecord = { value, expire: expire === null ? null : now() + expire * 1000 }
      storage().setItem(key, AES.encrypt(JSON.stringify(record), passphrase).toString())
    },
    get<T>(key: Keys): T | null {
      const text = storage().getItem(key)
      if (!text) return null
      const record = decode(text, passphrase)
      if (record && (record.expire === null || record.expire >= now())) {
        return (record.value === undefined ? null : record.value) as T
      }
      storage().removeItem(key)
      return null
    },
    remove(key) {
      storage().removeItem(key)
    },
  }
}
