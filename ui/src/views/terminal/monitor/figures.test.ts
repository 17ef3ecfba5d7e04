import { describe, expect, it } from 'vitest'
import type { MonitorChartData } from '@/service/monitor'
import { diskMean, latest, memoryColor, percentText, railColor, usageColor } from './figures'

describe('monitor figures', () => {
  it('bands CPU and memory figures at 30 and 70', () => {
    const cases: [number, string, string][] = [
      [29, '#10B981', '#8B5CF6'],
      [30, '#F59E0B', '#F59E0B'],
      [69.9, '#F59E0B', '#F59E0B'],
      [70, '#EF4444', '#EF4444'],
    ]
    for (const [value, cpu, mem] of cases) {
      expect(usageColor(value), `cpu ${value}`).toBe(cpu)
      expect(memoryColor(value), `mem ${value}`).toBe(mem)
    }
    expect(railColor('#F59E0B')).toBe('rgba(245, 158, 11, 0.2)')
  })

  it('averages the disks and rounds', () => {
    const chart = { disks: [{ percentage: 40 }, { percentage: 61 }] } as unknown as MonitorChartData
    expect(diskMean(chart)).toBe(51)
    expect(usageColor(diskMean(chart))).toBe('#F59E0B')
    expect(percentText(diskMean(chart))).toBe('51% ')
  })

  it('shows 0 before any reply', () => {
    expect(diskMean(null)).toBe(0)
    expect(latest(undefined)).toBe(0)
    expect(latest([])).toBe(0)
    expect(percentText(latest([]))).toBe('0% ')
    expect(latest([1, 66.666664])).toBe(66.666664)
  })
})
