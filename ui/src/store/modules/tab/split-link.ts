/**
 * The tab list's view of the split screen: whether a full path has a split container, clearing one
 * (which gives back the full paths of its panes), and whether a tab may be dragged into one. The split-screen store registers itself here;
 * until it does, no tab has a container.
 */
export interface SplitScreenLink {
  hasContainer(fullPath: string): boolean
  clearContainer(fullPath: string): string[]
  /** Whether a dragged terminal tab may move into a split screen (its container is not the one
   * shown and holds only itself). */
  canTransferTab(fullPath: string): boolean
}

const none: SplitScreenLink = {
  hasContainer: () => false,
  clearContainer: () => [],
  canTransferTab: () => false,
}

let link: SplitScreenLink = none

export function registerSplitScreenLink(next: SplitScreenLink | null): void {
  link = next ?? none
}

export function splitScreenLink(): SplitScreenLink {
  return link
}
