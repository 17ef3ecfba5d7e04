import { invoke } from '@/shell'

/** One container as the Engine lists it. */
export interface DockerPort {
  PrivatePort: number
  PublicPort: number | null
  Type: string
}
export interface DockerContainer {
  Id: string
  Names: string[]
  Image: string
  State: string
  Status: string
  Ports: DockerPort[]
  Created: number
}
export interface DockerImage {
  Id: string
  RepoTags: string[] | null
  Created: number
  Size: number
}
export interface DockerNetwork {
  Id: string
  Name: string
  Driver: string
  Created: string
}
export interface DockerVolume {
  Name: string
  Driver: string
  Mountpoint: string
  CreatedAt: string
}
export interface BatchStartResult {
  success: string[]
  failed: { container_id: string; error: string }[]
}
/** One row of the host's `docker ps`, on an SSH terminal. */
export interface ContainerInfo {
  container_id: string
  image: string
  command: string
  created: string
  status: string
  ports: string
  names: string
}

export const dockerOpen = (initDockerConnectDto: unknown) => invoke<string>('docker_open', { initDockerConnectDto })
export const dockerClose = (connectionKey: string) => invoke<null>('docker_close', { connectionKey })
export const dockerPing = (connectionKey: string) => invoke<string>('docker_ping', { connectionKey })
export const dockerListContainers = (connectionKey: string, all: boolean) =>
  invoke<DockerContainer[]>('docker_list_containers', { connectionKey, all })
export const dockerContainerStart = (connectionKey: string, containerId: string) =>
  invoke<string>('docker_container_start', { connectionKey, containerId })
export const dockerContainerStop = (connectionKey: string, containerId: string) =>
  invoke<string>('docker_container_stop', { connectionKey, containerId })
export const dockerContainerRestart = (connectionKey: string, containerId: string) =>
  invoke<string>('docker_container_restart', { connectionKey, containerId })
export const dockerContainerRemove = (connectionKey: string, containerId: string, force: boolean) =>
  invoke<string>('docker_container_remove', { connectionKey, containerId, force })
export const dockerContainerInspect = (connectionKey: string, containerId: string) =>
  invoke<Record<string, unknown>>('docker_container_inspect', { connectionKey, containerId })
/** Both streams, not followed; `tail` absent asks for every line. */
export const dockerContainerLogs = (connectionKey: string, containerId: string, tail?: string) =>
  invoke<string>(
    'docker_container_logs',
    tail === undefined
      ? { connectionKey, containerId, follow: false, stdout: true, stderr: true }
      : { connectionKey, containerId, follow: false, stdout: true, stderr: true, tail },
  )
export const dockerContainerStats = (connectionKey: string, containerId: string) =>
  invoke<Record<string, any>>('docker_container_stats', { connectionKey, containerId })
export const dockerBatchStartContainers = (connectionKey: string, containerIds: string[]) =>
  invoke<BatchStartResult>('docker_batch_start_containers', { connectionKey, containerIds })
export const dockerListImages = (connectionKey: string) => invoke<DockerImage[]>('docker_list_images', { connectionKey })
export const dockerImagePull = (connectionKey: string, imageName: string) =>
  invoke<string>('docker_image_pull', { connectionKey, imageName })
export const dockerImageRemove = (connectionKey: string, imageId: string, force: boolean) =>
  invoke<string>('docker_image_remove', { connectionKey, imageId, force })
export const dockerListNetworks = (connectionKey: string) => invoke<DockerNetwork[]>('docker_list_networks', { connectionKey })
export const dockerListVolumes = (connectionKey: string) =>
  invoke<{ Volumes: DockerVolume[] | null }>('docker_list_volumes', { connectionKey })

export const sshDockerGetContainers = (channelId: string) => invoke<ContainerInfo[]>('ssh_docker_get_containers', { channelId })
export const sshDockerStartContainer = (channelId: string, containerId: string) =>
  invoke<null>('ssh_docker_start_container', { channelId, containerId })
export const sshDockerStopContainer = (channelId: string, containerId: string) =>
  invoke<null>('ssh_docker_stop_container', { channelId, containerId })
export const sshDockerDeleteContainer = (channelId: string, containerId: string) =>
  invoke<null>('ssh_docker_delete_container', { channelId, containerId })
export const sshDockerGetEnterCmd = (channelId: string, containerId: string) =>
  invoke<string>('ssh_docker_get_enter_cmd', { channelId, containerId })
