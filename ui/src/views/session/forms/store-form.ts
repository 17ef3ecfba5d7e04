import type { Ref } from 'vue'
import type { FormInst } from 'naive-ui'
import type { BaseSessionInfo } from '@/service/session'

/** What every session form is given: the record it edits (none for a new one) and the shared fields. */
export interface SessionFormProps {
  sessionId?: string
  isCopy?: boolean
  baseInfo: BaseSessionInfo
}

/**
 * The save road of every session form: the form's own checks, a name, the write, and the
 * message for each outcome. `write` is told whether it edits the stored record (a copy is new);
 * `saving` is on while it runs. Resolves with what `write` answered, or null after a shown failure.
 */
export async function storeSessionForm<T>(
  props: SessionFormProps,
  form: FormInst | null | undefined,
  saving: Ref<boolean>,
  write: (update: boolean) => Promise<T>,
): Promise<T | null> {
  try {
    await form?.validate()
  } catch {
    window.$message?.error('请检查表单填写是否正确')
    return null
  }
  const name = props.baseInfo.sessionName
  if (!name || !name.trim()) {
    window.$message?.error('会话名称不能为空')
    return null
  }
  const update = !!props.sessionId && !props.isCopy
  saving.value = true
  try {
    const answer = await write(update)
    window.$message?.success(update ? '更新成功' : '新增成功')
    return answer
  } catch {
    window.$message?.error('请检查表单填写是否正确')
    return null
  } finally {
    saving.value = false
  }
}
