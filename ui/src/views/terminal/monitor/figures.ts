import type { MonitorChartData } from '@/service/monitor'

const GREEN = '#10B981'
const AMBER = '#F59E0B'
const RED = '#EF4444'
const VIOLET = '#8B5CF6'

/** The colour of a CPU, core or disk figure: green below 30, amber below 70, red from 70. */
export function usageColor(value: number): string {
  if (value < 30) return GREEN
  return value < 70 ? AMBER : RED
}

/** The memory figure's colour: violet below 30, then as the others. */
export function memoryColor(value: number): string {
  return value < 30 ? VIOLET : usageColor(value)
}

/** The rail behind a gauge or bar: the figure's colour at alpha 0.2. */
export function railColor(hex: string): string {
  const n = Number.parseInt(hex.slice(1), 16)
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, 0.2)`
}

/** The newest element of a series; 0 for none. */
export function latest(series: readonly number[] | undefined): number {
  return series && series.length > 0 ? series[series.length - 1] : 0
}

/** The compact strip's DISK: the rounded mean of the disks' shares; 0 without disks. */
export function diskMean(chart: MonitorChartData | null | undefined): number {
  const disks = chart?.disks ?? []
  if (disks.length === 0) return 0
  return Math.round(disks.reduce((sum, d) => sum + d.percentage, 0) / disks.length)
}

/** A figure as the strip shows it: the rounded value and "% ". */
export function percentText(value: number): string {
  return `${Math.round(value)}% `
}

/** The charts' x axis: always 60 places, whatever the number of samples. */
export const CHART_LABELS: readonly string[] = Array.from({ length: 60 }, (_, i) => String(i + 1))
