import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { setTransport, type ShellMessage } from '@/shell/transport'
import PortForwardingForm from './port-forwarding-form.vue'
import PortForwarding from './index.vue'

type Reply = { ok: true; value: unknown } | { ok: false; error: string }

function backend(answer: (m: ShellMessage) => Reply) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = []
  setTransport({
    post: async (m) => {
      calls.push({ cmd: m.cmd, args: JSON.parse(m.args as string) })
      return answer(m)
    },
  })
  return calls
}

const messages = { success: vi.fn(), error: vi.fn(), warning: vi.fn() }

type FormVm = {
  form: Record<string, unknown>
  chooseType(type: number): void
  save(): Promise<void>
  cancel(): void
}

function mountForm(props: Record<string, unknown> = { sessionId: 's1', channelId: 'c1' }) {
  const wrapper = mount(PortForwardingForm, { props })
  return { wrapper, vm: wrapper.vm as unknown as FormVm }
}

const stored = {
  id: 'r1',
  sessionId: 's1',
  forwardType: 1,
  status: 0,
  host: '127.0.0.1',
  port: 8080,
  targetHost: 'db',
  targetPort: 5432,
  description: 'd',
  created_at: '2025-01-01T00:00:00Z',
  updated_at: null,
}

describe('port forwarding form', () => {
  beforeEach(() => {
    window.$message = messages as never
    for (const f of Object.values(messages)) f.mockClear()
  })
  afterEach(() => setTransport(null))

  it('starts from the defaults', () => {
    backend(() => ({ ok: true, value: null }))
    const { vm } = mountForm()
    expect({ ...vm.form }).toEqual({
      id: undefined,
      sessionId: 's1',
      forwardType: 1,
      status: true,
      host: '127.0.0.1',
      port: null,
      targetHost: '127.0.0.1',
      targetPort: null,
      description: '',
    })
    expect(mountForm({}).vm.form.sessionId).toBe('')
  })

  it('switching to dynamic clears the target, and back to local asks for the target port', async () => {
    const calls = backend(() => ({ ok: true, value: 'new-id' }))
    const { vm } = mountForm()
    vm.form.port = 1080
    vm.form.targetPort = 22
    vm.chooseType(3)
    expect(vm.form.targetHost).toBe('')
    expect(vm.form.targetPort).toBeNull()
    vm.chooseType(1)
    expect(vm.form.targetHost).toBe('localhost')
    await vm.save()
    expect(messages.warning).toHaveBeenCalledWith('请填写远程端口')
    expect(calls).toEqual([])
  })

  it('an empty port sends nothing', async () => {
    const calls = backend(() => ({ ok: true, value: 'x' }))
    const { vm } = mountForm()
    await vm.save()
    expect(messages.warning).toHaveBeenCalledWith('请填写本地端口')
    expect(calls).toEqual([])
  })

  it('sends status as 1 or 0 and a dynamic rule without a target, then resets', async () => {
    const calls = backend(() => ({ ok: true, value: 'new-id' }))
    const { wrapper, vm } = mountForm()
    vm.form.port = 1080
    vm.form.status = false
    vm.chooseType(3)
    await vm.save()
    expect(calls).toEqual([
      {
        cmd: 'port_forwarding_add',
        args: {
          dto: { id: null, sessionId: 's1', forwardType: 3, status: 0, host: '127.0.0.1', port: 1080, targetHost: '', targetPort: null, description: '' },
          channelId: 'c1',
        },
      },
    ])
    expect(messages.success).toHaveBeenCalledWith('新增成功')
    expect(wrapper.emitted('refreshList')).toHaveLength(1)
    expect(vm.form.port).toBeNull()
    expect(vm.form.forwardType).toBe(1)
  })

  it('loads a rule to edit (status 0 as off), updates it and keeps it', async () => {
    const calls = backend((m) => ({ ok: true, value: m.cmd === 'port_forwarding_find_by_id' ? stored : { ...stored, status: 1 } }))
    const { wrapper, vm } = mountForm({ id: 'r1', sessionId: 's1', channelId: 'c1' })
    await flushPromises()
    expect(vm.form.status).toBe(false)
    expect(vm.form.targetPort).toBe(5432)
    vm.form.status = true
    await vm.save()
    expect(calls[1]).toEqual({
      cmd: 'port_forwarding_update',
      args: {
        id: 'r1',
        dto: { id: 'r1', sessionId: 's1', forwardType: 1, status: 1, host: '127.0.0.1', port: 8080, targetHost: 'db', targetPort: 5432, description: 'd' },
        channelId: 'c1',
      },
    })
    expect(messages.success).toHaveBeenCalledWith('更新成功')
    expect(wrapper.emitted('refreshList')).toHaveLength(1)
    expect(vm.form.id).toBe('r1')
  })

  it('a rule stored without a host edits and saves as loopback, never as an empty host', async () => {
    const calls = backend((m) => ({ ok: true, value: m.cmd === 'port_forwarding_find_by_id' ? { ...stored, host: null } : stored }))
    const { vm } = mountForm({ id: 'r1', sessionId: 's1', channelId: 'c1' })
    await flushPromises()
    expect(vm.form.host).toBe('127.0.0.1')
    await vm.save()
    expect((calls[1].args.dto as Record<string, unknown>).host).toBe('127.0.0.1')
  })

  it('shows its own texts when loading or saving fails and keeps what was typed', async () => {
    backend((m) => ({ ok: false, error: m.cmd === 'port_forwarding_find_by_id' ? 'db' : '端口转发配置已存在，请勿重复添加' }))
    mountForm({ id: 'r1', sessionId: 's1', channelId: 'c1' })
    await flushPromises()
    expect(messages.error).toHaveBeenCalledWith('加载数据失败')

    const { vm } = mountForm()
    vm.form.port = 8080
    vm.form.targetPort = 80
    await vm.save()
    expect(messages.error).toHaveBeenCalledWith('新增失败')
    expect(vm.form.port).toBe(8080)
  })
})

describe('port forwarding list', () => {
  beforeEach(() => {
    window.$message = messages as never
    for (const f of Object.values(messages)) f.mockClear()
  })
  afterEach(() => setTransport(null))

  it('loads the session rules, or every rule without a session; a failure leaves it empty and silent', async () => {
    const calls = backend((m) =>
      m.cmd === 'port_forwarding_find_by_session_id' ? { ok: true, value: [stored] } : { ok: false, error: 'db' },
    )
    const withSession = mount(PortForwarding, { props: { sessionId: 's1', channelId: 'c1' } })
    await flushPromises()
    expect(withSession.find('.rule-text').text()).toBe('127.0.0.1:8080 → db:5432')
    expect(withSession.find('.rule-card').classes()).toContain('disabled')
    expect(withSession.text()).toContain('已禁用')

    const without = mount(PortForwarding, { props: {} })
    await flushPromises()
    expect(calls.at(-1)).toEqual({ cmd: 'port_forwarding_list', args: { dto: {} } })
    expect(without.findAll('.rule-card')).toHaveLength(0)
    expect(messages.error).not.toHaveBeenCalled()
  })

  it('asks before deleting, then reloads; a failure says so', async () => {
    let failDelete = false
    const calls = backend((m) => {
      if (m.cmd === 'port_forwarding_delete') return failDelete ? { ok: false, error: 'x' } : { ok: true, value: null }
      return { ok: true, value: [stored] }
    })
    let confirm: (() => Promise<void>) | undefined
    const warning = vi.fn((options: { title: string; content: string; positiveText: string; onPositiveClick: () => Promise<void> }) => {
      confirm = options.onPositiveClick
    })
    window.$dialog = { warning } as never
    const wrapper = mount(PortForwarding, { props: { sessionId: 's1', channelId: 'c1' } })
    await flushPromises()
    await wrapper.find('.delete').trigger('click')
    expect(warning.mock.calls[0][0]).toMatchObject({ title: '警告', content: '确认删除端口转发规则吗?', positiveText: '确定' })
    expect((wrapper.vm as unknown as { selected: string | null }).selected).toBeNull()
    await confirm!()
    expect(calls.filter((c) => c.cmd === 'port_forwarding_delete')).toEqual([
      { cmd: 'port_forwarding_delete', args: { id: 'r1', channelId: 'c1' } },
    ])
    expect(messages.success).toHaveBeenCalledWith('删除成功')
    failDelete = true
    await confirm!()
    expect(messages.error).toHaveBeenCalledWith('删除失败')
  })
})
