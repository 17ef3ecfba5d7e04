import defaultSupportQr from '../assets/wx.png'

// Build settings: the maker's addresses and the support QR code can be pointed elsewhere at build time.
const env = import.meta.env as Record<string, string | undefined>

export const FEEDBACK_URL = env.VITE_NORVIK_FEEDBACK_URL || 'https://norvik.invalid/feedback'
export const UPDATE_LOG_URL = env.VITE_NORVIK_UPDATE_LOG_URL || 'https://norvik.invalid/changelog'
export const SUPPORT_QR = env.VITE_NORVIK_SUPPORT_QR || defaultSupportQr
