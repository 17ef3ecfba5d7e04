import { SessionType, defaultSessionIcon, type BaseSessionInfo } from '@/service/session'

export const COPY_SUFFIX = '-副本'
export const UNGROUPED = '未分组'

export const SESSION_ICONS = [
  'mdi:terminal', 'mdi:bash', 'mdi:powershell', 'mdi:console-network', 'mdi:ssh', 'material-symbols:vpn-key',
  'mdi:server', 'mdi:server-network', 'mdi:cloud', 'simple-icons:amazonaws', 'simple-icons:microsoftazure',
  'simple-icons:googlecloud', 'simple-icons:alibabacloud', 'cib:tencent-qq', 'mdi:docker', 'simple-icons:kubernetes',
  'simple-icons:podman', 'mdi:database', 'simple-icons:redis', 'uil:linux', 'simple-icons:ubuntu',
  'simple-icons:centos', 'simple-icons:redhat', 'mdi:microsoft-windows', 'mdi:network', 'carbon:enterprise',
  'mdi:account', 'mdi:laptop', 'mdi:tools', 'material-symbols:settings', 'mdi:shield-check',
]

export const SESSION_TYPE_OPTIONS = [
  { label: 'Ssh', value: SessionType.Ssh },
  { label: 'Shell', value: SessionType.LocalShell },
  { label: 'Docker', value: SessionType.Docker },
  { label: 'Telnet', value: SessionType.Telnet },
  { label: 'Rdp', value: SessionType.Rdp },
]

export function emptyBaseInfo(): BaseSessionInfo {
  return { sessionName: undefined, groupName: undefined, type: undefined, color: undefined, order: 0, icon: undefined }
}

/**
 * A loaded record as the dialog shows it. Every load replaces the whole record with the stored one, so
 * a copy's name gets the suffix once however many times the record is reported.
 */
export function loadedBaseInfo(reply: BaseSessionInfo, isCopy: boolean): BaseSessionInfo {
  const info = { ...reply }
  if (isCopy && info.sessionName != null) info.sessionName = info.sessionName + COPY_SUFFIX
  return info
}

/**
 * The icon after a type change. Only a real change of the numeric code resets it: loading a stored
 * record sets the same type again and must keep the stored icon.
 */
export function iconAfterTypeChange(
  previous: SessionType | null | undefined,
  next: SessionType | null | undefined,
  icon: string | undefined,
): string | undefined {
  if (next == null || Number(previous) === Number(next)) return icon
  return defaultSessionIcon(next)
}

/** The group a session is saved in. */
export function groupForSave(groupName: string | null | undefined): string {
  return groupName && groupName.trim() ? groupName : UNGROUPED
}
