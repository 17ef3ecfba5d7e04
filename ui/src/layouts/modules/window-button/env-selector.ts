import { ref } from 'vue'
import { DEFAULT_ENV_GROUP, GroupType, type Group } from '@/service/env'

export interface EnvSelectorApi {
  groupAddDefaultGroups(groups: Group[]): Promise<unknown>
  groupList(type: GroupType, groupName: string): Promise<Group[]>
  getEnv(): Promise<string | null>
  updEnv(envId: string): Promise<unknown>
}

/** The environments, after making sure the default one exists: the one way every list of them is loaded. */
export async function listEnvironments(api: Pick<EnvSelectorApi, 'groupAddDefaultGroups' | 'groupList'>): Promise<Group[]> {
  await api.groupAddDefaultGroups([DEFAULT_ENV_GROUP])
  const groups = await api.groupList(GroupType.Env, '')
  return Array.isArray(groups) ? groups : []
}

/** The active-environment selector: the default group is ensured before every listing. */
export function useEnvSelector(api: EnvSelectorApi) {
  const value = ref<string>(DEFAULT_ENV_GROUP.id)
  const options = ref<Array<{ label: string; value: string }>>([])

  async function loadOptions() {
    try {
      const groups = await listEnvironments(api)
      options.value = groups.map((g) => ({ label: g.name, value: String(g.id) }))
    } catch (e) {
      console.error('loading the environments failed:', e)
    }
  }

  async function onMounted() {
    const listed = loadOptions()
    try {
      const id = await api.getEnv()
      if (id !== null && id !== undefined && id !== '') value.value = String(id)
    } catch (e) {
      console.error('reading the active environment failed:', e)
    }
    await listed
  }

  async function choose(envId: string) {
    value.value = envId
    try {
      await api.updEnv(envId)
    } catch (e) {
      console.error('storing the active environment failed:', e)
    }
  }

  return { value, options, onMounted, onFocus: loadOptions, choose }
}
