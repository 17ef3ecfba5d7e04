import { h, type VNode } from 'vue'
import { NButton, NTooltip } from 'naive-ui'
import SvgIcon from '@/components/custom/svg-icon.vue'

export interface IconButton {
  icon: string
  /** The hover text; also the button's accessible name, since the button shows no words. */
  tip: string
  onClick: () => void
  disabled?: boolean
  loading?: boolean
  type?: 'default' | 'primary' | 'error' | 'warning' | 'success' | 'info'
  size?: 'tiny' | 'small' | 'medium'
}

/** An icon-only button with its hover tooltip, as the Docker tables and headers draw their actions. */
export function iconButton(b: IconButton): VNode {
  return h(NTooltip, null, {
    trigger: () =>
      h(
        NButton,
        {
          size: b.size ?? 'small',
          quaternary: true,
          circle: true,
          type: b.type ?? 'default',
          disabled: b.disabled,
          loading: b.loading,
          'aria-label': b.tip.trim(),
          onClick: b.onClick,
        },
        { icon: () => h(SvgIcon, { icon: b.icon }) },
      ),
    default: () => b.tip,
  })
}

export const ICONS = {
  start: 'material-symbols:not-started-outline-rounded',
  stop: 'material-symbols:stop-circle-outline-rounded',
  restart: 'material-symbols:restart-alt-rounded',
  remove: 'material-symbols:delete-outline-rounded',
  pause: 'material-symbols:pause-rounded',
  console: 'grommet-icons:console',
  refresh: 'material-symbols:refresh',
  back: 'material-symbols:arrow-back-rounded',
  error: 'material-symbols:error-outline',
} as const
