import { h, nextTick, ref } from 'vue'
import { NButton, NInput, type InputInst } from 'naive-ui'

/**
 * Asks for a password or passphrase. Enter or "确认" confirms, also with an empty text; closing the
 * dialog any other way answers false. The field starts empty at every prompt.
 */
export function confirmPwdAction(placeholder: string): Promise<[true, string] | [false]> {
  return new Promise((resolve) => {
    const dialogApi = window.$dialog
    if (!dialogApi) {
      resolve([false])
      return
    }
    const text = ref('')
    const input = ref<InputInst | null>(null)
    let answered = false
    const answer = (value: [true, string] | [false]) => {
      if (answered) return
      answered = true
      resolve(value)
    }
    const confirm = () => {
      answer([true, text.value])
      text.value = ''
      d.destroy()
    }
    const d = dialogApi.info({
      showIcon: false,
      closable: false,
      style: 'width: 500px; top: 10px; border-radius: 12px; position: fixed; left: 50%; transform: translateX(-50%)',
      content: () =>
        h(NInput, {
          ref: input,
          value: text.value,
          type: 'password',
          placeholder,
          'onUpdate:value': (v: string) => (text.value = v),
          onKeyup: (e: KeyboardEvent) => {
            if (e.key === 'Enter') confirm()
          },
        }),
      action: () => h(NButton, { type: 'primary', onClick: confirm }, { default: () => '确认' }),
      onClose: () => answer([false]),
      onMaskClick: () => answer([false]),
      onEsc: () => answer([false]),
      onAfterLeave: () => answer([false]),
    })
    void nextTick(() => input.value?.focus())
  })
}
