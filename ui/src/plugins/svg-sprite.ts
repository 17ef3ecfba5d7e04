/** The local icons as one hidden sprite; each file becomes the symbol "icon-local-<file name>". */
export function buildSprite(files: Record<string, string>): string {
  const symbols: string[] = []
  for (const [path, svg] of Object.entries(files)) {
    const name = /([^/]+)\.svg$/.exec(path)?.[1]
    const open = /<svg\b([^>]*)>/i.exec(svg)
    if (!name || !open) continue
    const viewBox = /viewBox="([^"]*)"/i.exec(open[1])?.[1] ?? '0 0 24 24'
    const body = svg.slice(open.index + open[0].length).replace(/<\/svg>\s*$/i, '')
    symbols.push(`<symbol id="icon-local-${name}" viewBox="${viewBox}">${body}</symbol>`)
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" style="position:absolute;width:0;height:0" aria-hidden="true">${symbols.join('')}</svg>`
}

export function setupSvgSprite(): void {
  const files = import.meta.glob<string>('../assets/svg-icon/*.svg', { query: '?raw', import: 'default', eager: true })
  const holder = document.createElement('div')
  holder.innerHTML = buildSprite(files)
  if (holder.firstElementChild) document.body.prepend(holder.firstElementChild)
}
