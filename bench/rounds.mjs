// The page benchmarks' shared way of measuring, as bench/rounds.hpp does for the native ones: both
// sides in alternating rounds, the medians compared, the spread of each side printed after the
// ratio. NORVIK_BENCH_ROUNDS overrides every benchmark's round count.
//
//   NAME: norvik=<median><unit> reference=<median><unit> ratio=<r> (spread norvik a-b reference c-d, N rounds)

export const rounds = (fallback) => {
  const n = Number(process.env.NORVIK_BENCH_ROUNDS)
  return Number.isInteger(n) && n > 0 ? n : fallback
}

export const median = (xs) => {
  if (xs.length === 0) return 0
  const s = [...xs].sort((a, b) => a - b)
  const mid = Math.floor(s.length / 2)
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2
}

export const spread = (xs, digits) =>
  xs.length === 0 ? '-' : `${Math.min(...xs).toFixed(digits)}-${Math.max(...xs).toFixed(digits)}`

// `count` rounds, Norvik's side first in each; each side returns one sample (or a promise of one).
export async function alternate(count, norvik, reference) {
  const samples = { norvik: [], reference: [] }
  for (let i = 0; i < count; i++) {
    samples.norvik.push(await norvik(i))
    samples.reference.push(await reference(i))
  }
  return samples
}

// A time (lower is better) gives reference / Norvik, a rate Norvik / reference: above 1, Norvik is ahead.
export function figureLine(name, unit, samples, { higherIsBetter = false, digits = 2 } = {}) {
  const n = median(samples.norvik)
  const r = median(samples.reference)
  const ratio = higherIsBetter ? (r > 0 ? n / r : 0) : n > 0 ? r / n : 0
  return (
    `${name}: norvik=${n.toFixed(digits)}${unit} reference=${r.toFixed(digits)}${unit} ratio=${ratio.toFixed(2)}` +
    ` (spread norvik ${spread(samples.norvik, digits)} reference ${spread(samples.reference, digits)}, ${samples.norvik.length} rounds)`
  )
}
