const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB']

/**
 * A byte count in powers of 1024 with at most two decimals ("1.5 KB"); empty for an empty or
 * non-numeric value. Sizes past the last unit stay in "YB".
 */
export function formatBytes(value: unknown): string {
  if (value === null || value === undefined || value === '') return ''
  if (typeof value !== 'number' && typeof value !== 'string') return ''
  const n = Number(value)
  if (!Number.isFinite(n)) return ''
  let index = Math.floor(Math.floor(Math.log2(n)) / 10)
  if (!Number.isFinite(index) || index < 0) index = 0
  if (index > UNITS.length - 1) index = UNITS.length - 1
  const scaled = n / 1024 ** index
  return `${Number(scaled.toFixed(2))} ${UNITS[index]}`
}
