import type { FormItemRule } from 'naive-ui'

/**
 * A form item's rule checked by `error`, which gives the text to show or null when the value is
 * fine. The form's checks then say what a page's own checks say, word for word.
 */
export function errorRule(trigger: string[], error: (value: unknown) => string | null | undefined, required = false): FormItemRule {
  return {
    trigger,
    ...(required ? { required: true } : {}),
    validator: (_: unknown, value: unknown) => {
      const e = error(value)
      return e ? new Error(e) : true
    },
  }
}
