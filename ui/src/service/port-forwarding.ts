import { invoke } from '@/shell'

/** Starts the session's enabled forwards over the connection of the terminal `channelId`. */
export function portForwardingStartEnabledBySessionId(sessionId: string, channelId: string): Promise<void> {
  return invoke<void>('port_forwarding_start_enabled_by_session_id', { sessionId, channelId })
}
