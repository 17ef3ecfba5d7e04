import { invoke } from '@/shell'

/** Forward types as stored with a rule. */
export const ForwardType = { LOCAL: 1, REMOTE: 2, DYNAMIC: 3 } as const

/** A rule as the form sends it (`status` 1 on, 0 off). */
export interface PortForwardingDto {
  id?: string | null
  sessionId: string
  forwardType: number
  status: number
  host?: string | null
  port?: number | null
  targetHost?: string | null
  targetPort?: number | null
  description?: string | null
}

/** A stored rule as the back end answers it. */
export interface PortForwardingRecord extends PortForwardingDto {
  id: string
  created_at: string
  updated_at: string | null
}

export interface FindPortForwardingDto {
  sessionId?: string | null
  forwardType?: number | null
  status?: number | null
}

/** Starts the session's enabled forwards over the connection of the terminal `channelId`. */
export function portForwardingStartEnabledBySessionId(sessionId: string, channelId: string): Promise<void> {
  return invoke<void>('port_forwarding_start_enabled_by_session_id', { sessionId, channelId })
}

/** Saves a rule (and starts it on the terminal `channelId` unless it is off); its new id. */
export function portForwardingAdd(dto: PortForwardingDto, channelId?: string | null): Promise<string> {
  return invoke<string>('port_forwarding_add', { dto, channelId: channelId ?? null })
}

/** Changes a rule, restarting or stopping its forward on the terminal `channelId`. */
export function portForwardingUpdate(id: string, dto: PortForwardingDto, channelId?: string | null): Promise<PortForwardingRecord> {
  return invoke<PortForwardingRecord>('port_forwarding_update', { id, dto, channelId: channelId ?? null })
}

/** Deletes a rule and stops its forward. */
export function portForwardingDelete(id: string, channelId?: string | null): Promise<void> {
  return invoke<void>('port_forwarding_delete', { id, channelId: channelId ?? null })
}

/** Changes only the stored status of one rule. */
export function portForwardingUpdateStatus(id: string, status: number): Promise<PortForwardingRecord> {
  return invoke<PortForwardingRecord>('port_forwarding_update_status', { id, status })
}

/** Changes only the stored status of several rules at once. */
export function portForwardingBatchUpdateStatus(ids: string[], status: number): Promise<void> {
  return invoke<void>('port_forwarding_batch_update_status', { ids, status })
}

/** One rule, or null when there is none. */
export function portForwardingFindById(id: string): Promise<PortForwardingRecord | null> {
  return invoke<PortForwardingRecord | null>('port_forwarding_find_by_id', { id })
}

/** The rules of a session, newest first. */
export function portForwardingFindBySessionId(sessionId: string): Promise<PortForwardingRecord[]> {
  return invoke<PortForwardingRecord[]>('port_forwarding_find_by_session_id', { sessionId })
}

/** The rules matching every given member of the filter, newest first. */
export function portForwardingList(dto: FindPortForwardingDto = {}): Promise<PortForwardingRecord[]> {
  return invoke<PortForwardingRecord[]>('port_forwarding_list', { dto })
}
