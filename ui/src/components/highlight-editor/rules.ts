import type { HighlightRecord } from '@/service/setting'

/** One highlight rule as the back end stores it. */
export type HighlightRule = HighlightRecord

/** The rule dialog's fields; unset until typed. */
export interface RuleForm {
  regular: string | null
  fontColor: string | null
  backgroundColor: string | null
  order: number | null
  remark: string | null
  status: boolean
}

export function newRuleForm(): RuleForm {
  return { regular: null, fontColor: null, backgroundColor: null, order: 1, remark: null, status: true }
}

export function formOf(rule: HighlightRule): RuleForm {
  const { regular, fontColor, backgroundColor, order, remark, status } = rule
  return { regular, fontColor, backgroundColor, order, remark, status }
}

/** Messages by field for a form that cannot be stored; empty when it can. */
export function ruleFormErrors(form: RuleForm): Partial<Record<'regular' | 'order', string>> {
  const errors: Partial<Record<'regular' | 'order', string>> = {}
  if (typeof form.regular !== 'string' || form.regular === '') errors.regular = '请输入正则表达式'
  if (typeof form.order !== 'number' || Number.isNaN(form.order)) errors.order = '请输入优先级'
  return errors
}

/**
 * The list with the form put at `editingIndex` (or appended), sorted by priority. The sort is stable,
 * so rules of equal priority keep their order and a new one goes after those already there.
 */
export function putRule(rules: readonly HighlightRule[], form: RuleForm, editingIndex: number | null): HighlightRule[] {
  const rule: HighlightRule = {
    regular: form.regular ?? '',
    fontColor: form.fontColor,
    backgroundColor: form.backgroundColor,
    order: form.order ?? 1,
    remark: form.remark,
    status: form.status,
  }
  const next = [...rules]
  if (editingIndex !== null && editingIndex >= 0 && editingIndex < next.length) next[editingIndex] = rule
  else next.push(rule)
  return next
    .map((r, i) => [r, i] as const)
    .sort(([a, i], [b, j]) => (a.order ?? 0) - (b.order ?? 0) || i - j)
    .map(([r]) => r)
}

/** Deleting and switching keep the stored order. */
export function withoutRule(rules: readonly HighlightRule[], index: number): HighlightRule[] {
  return rules.filter((_, i) => i !== index)
}

export function withStatus(rules: readonly HighlightRule[], index: number, status: boolean): HighlightRule[] {
  return rules.map((r, i) => (i === index ? { ...r, status } : r))
}

/** The rule list of a reply, or an empty one when the reply is not a list. */
export function readRules(reply: unknown): HighlightRule[] {
  return Array.isArray(reply) ? (reply as HighlightRule[]) : []
}
