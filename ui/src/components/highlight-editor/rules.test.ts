import { describe, expect, it } from 'vitest'
import { formOf, newRuleForm, putRule, ruleFormErrors, withStatus, withoutRule, type HighlightRule } from './rules'

const rule = (order: number, remark: string): HighlightRule => ({
  regular: remark,
  fontColor: '#FFFFFF',
  backgroundColor: null,
  order,
  remark,
  status: true,
})
const defaults = [rule(70, 'ip'), rule(80, 'perm'), rule(80, 'size'), rule(85, 'time'), rule(90, 'num')]
const remarks = (list: HighlightRule[]) => list.map((r) => r.remark)

describe('putRule', () => {
  it.each([
    ['a new 85 goes after the existing 85', null, 85, ['ip', 'perm', 'size', 'time', 'new', 'num']],
    ['a new 80 goes after both 80s', null, 80, ['ip', 'perm', 'size', 'new', 'time', 'num']],
    ['a new 1 goes first', null, 1, ['new', 'ip', 'perm', 'size', 'time', 'num']],
    ['an edited rule moves by its new priority', 0, 95, ['perm', 'size', 'time', 'num', 'new']],
    ['an edited rule keeps its place among equals', 2, 80, ['ip', 'perm', 'new', 'time', 'num']],
  ])('%s', (_, index, order, expected) => {
    const form = { ...newRuleForm(), regular: 'x', remark: 'new', order }
    expect(remarks(putRule(defaults, form, index))).toEqual(expected)
  })

  it('leaves the given list untouched', () => {
    const list = [rule(90, 'a')]
    putRule(list, { ...newRuleForm(), regular: 'x' }, null)
    expect(list).toHaveLength(1)
  })
})

describe('status switch and delete keep the stored order', () => {
  const unsorted = [rule(90, 'late'), rule(10, 'early')]
  it('switches one rule', () => {
    const next = withStatus(unsorted, 1, false)
    expect(remarks(next)).toEqual(['late', 'early'])
    expect(next.map((r) => r.status)).toEqual([true, false])
    expect(unsorted[1].status).toBe(true)
  })
  it('deletes one rule', () => {
    expect(remarks(withoutRule(unsorted, 0))).toEqual(['early'])
  })
})

describe('ruleFormErrors', () => {
  it.each([
    [{}, {}],
    [{ regular: null }, { regular: '请输入正则表达式' }],
    [{ regular: '' }, { regular: '请输入正则表达式' }],
    [{ order: null }, { order: '请输入优先级' }],
    // a pattern that does not compile is still stored: the highlighter skips it
    [{ regular: '(' }, {}],
  ])('%o → %o', (fields, errors) => {
    expect(ruleFormErrors({ ...newRuleForm(), regular: 'a', ...fields })).toEqual(errors)
  })

  it('the reset form and an edited copy', () => {
    expect(newRuleForm()).toEqual({ regular: null, fontColor: null, backgroundColor: null, order: 1, remark: null, status: true })
    const r = rule(70, 'ip')
    expect(formOf(r)).toEqual(r)
    expect(formOf(r)).not.toBe(r)
  })
})
