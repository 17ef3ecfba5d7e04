import { SessionType, type BaseSessionInfo, type NetworkSessionDto } from '@/service/session'
import { proxyDtoWithAuth, type ProxyValue } from '@/components/proxy-form/proxy'
import { groupForSave } from '../modules/base-info'

export const TELNET_CONNECT_TIMEOUT = 30

/** The shared fields: the dialog's value first, then the loaded record's, then the kind's code. */
function baseFields(base: BaseSessionInfo, loaded: BaseSessionInfo, kind: SessionType): BaseSessionInfo {
  return {
    sessionName: base.sessionName ?? loaded.sessionName,
    groupName: groupForSave(base.groupName ?? loaded.groupName),
    order: base.order ?? loaded.order,
    type: base.type ?? loaded.type ?? kind,
    icon: base.icon ?? loaded.icon,
  }
}

export interface DockerRecord {
  ip: string
  port: number | null
  proxyType: ProxyValue
}

export interface TelnetRecord {
  host: string
  port: number | null
  proxyType: ProxyValue
}

export function buildDockerDto(base: BaseSessionInfo, loaded: BaseSessionInfo, r: DockerRecord): NetworkSessionDto {
  return { ...baseFields(base, loaded, SessionType.Docker), ip: r.ip, port: r.port, proxyType: proxyDtoWithAuth(r.proxyType) }
}

/** Telnet always sends the fixed connect timeout, whatever a stored record held. */
export function buildTelnetDto(base: BaseSessionInfo, loaded: BaseSessionInfo, r: TelnetRecord): NetworkSessionDto {
  return {
    ...baseFields(base, loaded, SessionType.Telnet),
    host: r.host,
    port: r.port,
    connectTimeout: TELNET_CONNECT_TIMEOUT,
    proxyType: proxyDtoWithAuth(r.proxyType),
  }
}

export interface RdpRecord {
  host: string
  port: number | null
  username: string
  password: string
  fullscreen: boolean
  width: number | null
  height: number | null
  shareClipboard: boolean
  shareDrives: boolean
  shareComPorts: boolean
  sharePrinters: boolean
  audioOutputMode: number
  microphoneMode: number
  keyboardHookMode: number
  autoReconnect: boolean
}

export function newRdpRecord(): RdpRecord {
  return {
    host: '',
    port: 3389,
    username: '',
    password: '',
    fullscreen: true,
    width: 1920,
    height: 1080,
    shareClipboard: true,
    shareDrives: false,
    shareComPorts: false,
    sharePrinters: false,
    audioOutputMode: 0,
    microphoneMode: 0,
    keyboardHookMode: 2,
    autoReconnect: true,
  }
}

/** A loaded record over the defaults: a missing value keeps its default. */
export function loadRdpRecord(found: Record<string, unknown>): RdpRecord {
  const out = newRdpRecord() as unknown as Record<string, unknown>
  for (const key of Object.keys(out)) if (found[key] !== undefined && found[key] !== null) out[key] = found[key]
  return out as unknown as RdpRecord
}

/** User name and password are sent only when given. */
export function buildRdpDto(base: BaseSessionInfo, loaded: BaseSessionInfo, r: RdpRecord): Record<string, unknown> {
  const dto: Record<string, unknown> = { ...baseFields(base, loaded, SessionType.Rdp), ...r }
  if (!r.username) delete dto.username
  if (!r.password) delete dto.password
  return dto
}
