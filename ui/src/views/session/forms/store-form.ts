import type { Ref } from 'vue'
import type { FormInst } from 'naive-ui'

export interface StoreFormOptions<T> {
  form: FormInst | null | undefined
  sessionName: string | undefined
  /** Shown on the save buttons while the write runs. */
  saving: Ref<boolean>
  /** An edit of a stored record, not a new one (a copy is new). */
  update: boolean
  /** Writes the record; its answer is handed back. */
  write: () => Promise<T>
}

/**
 * The save road of every session form: the form's own checks, a name, the write, and the
 * message for each outcome. Resolves with what `write` answered, or null after a shown failure.
 */
export async function storeSessionForm<T>(options: StoreFormOptions<T>): Promise<T | null> {
  try {
    await options.form?.validate()
  } catch {
    window.$message?.error('请检查表单填写是否正确')
    return null
  }
  if (!options.sessionName || !options.sessionName.trim()) {
    window.$message?.error('会话名称不能为空')
    return null
  }
  options.saving.value = true
  try {
    const answer = await options.write()
    window.$message?.success(options.update ? '更新成功' : '新增成功')
    return answer
  } catch {
    window.$message?.error('请检查表单填写是否正确')
    return null
  } finally {
    options.saving.value = false
  }
}
