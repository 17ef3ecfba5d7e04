import { describe, expect, it } from 'vitest'
import { addColorAlpha, getColorPalette, getColorPalettes, getRgbOfColor, INVALID_COLOR, type PaletteStep } from '.'
import { getNaiveThemeOverrides, themeCssVars } from '@/store/modules/theme/shared'

describe('colour palette', () => {
  it('gives the ten steps of the default primary colour', () => {
    expect(getColorPalettes('#1890ff')).toEqual([
      '#e6f7ff',
      '#bae7ff',
      '#91d5ff',
      '#69c0ff',
      '#40a9ff',
      '#1890ff',
      '#096dd9',
      '#0050b3',
      '#003a8c',
      '#002766',
    ])
  })

  it.each([
    ['hex', '#1890ff'],
    ['short hex', '#18f'],
    ['rgb()', 'rgb(24, 144, 255)'],
    ['hsl()', 'hsl(209, 100%, 54.7%)'],
    ['upper-case hex', '#1890FF'],
  ])('reads %s and writes lower-case hex', (_, color) => {
    expect(getColorPalette(color, 6)).toMatch(/^#[0-9a-f]{6}$/)
    expect(getRgbOfColor(color).b).toBe(255)
  })

  it.each([
    // gray: hue and saturation 0, the saturation stays
    ['#808080', 1, '#bfbfbf'],
    ['#808080', 10, '#000000'],
    // a red (hue outside 60..240) turns the other way, and step 1 is capped at saturation 10
    ['#f5222d', 1, '#fff1f0'],
    ['#f5222d', 7, '#cf1322'],
    ['#52c41a', 1, '#f6ffed'],
    ['#faad14', 7, '#d48806'],
  ] as Array<[string, PaletteStep, string]>)('%s step %i is %s', (color, step, expected) => {
    expect(getColorPalette(color, step)).toBe(expected)
  })

  it.each([['nonsense'], ['#12'], ['rgb(1,2)'], ['']])('refuses %j', (color) => {
    expect(() => getColorPalette(color, 3)).toThrow(INVALID_COLOR)
  })

  it('adds an alpha as 8-digit hex', () => {
    expect(addColorAlpha('#1890ff', 0.1)).toBe('#1890ff1a')
  })
})

describe('theme colour variables', () => {
  const overrides = getNaiveThemeOverrides({
    primary: '#1890ff',
    info: getColorPalette('#1890ff', 7),
    success: '#52c41a',
    warning: '#faad14',
    error: '#f5222d',
  })
  const decls = themeCssVars(overrides.common as Record<string, unknown>)
  const vars = Object.fromEntries(decls.map((d) => d.split(': ')))

  it('declares 25 colour variables and the ten primary steps', () => {
    expect(decls).toHaveLength(35)
    expect(Object.keys(vars)).toEqual(
      expect.arrayContaining([
        '--primary-color',
        '--primary-color-suppl',
        '--primary-color-hover',
        '--primary-color-pressed',
        '--primary-color-active',
        '--error-color-active',
        '--primary-color1',
        '--primary-color10',
      ]),
    )
  })

  it.each([
    ['--primary-color', '24,144,255'],
    ['--primary-color-active', '24,144,255'],
    ['--primary-color-hover', '64,169,255'],
    ['--primary-color-pressed', '9,109,217'],
    ['--info-color', '9,109,217'],
    ['--primary-color1', '230,247,255'],
    ['--primary-color6', '24,144,255'],
    ['--primary-color10', '0,39,102'],
  ])('%s holds %s', (name, triple) => {
    expect(vars[name]).toBe(triple)
  })

  it('gives the loading bar the primary colour', () => {
    expect(overrides.LoadingBar).toEqual({ colorLoading: '#1890ff' })
  })
})
