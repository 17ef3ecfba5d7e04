import MarkdownIt from 'markdown-it'

// The cloud's answers are untrusted: raw HTML stays text, and markdown-it's link check refuses
// javascript:, vbscript:, file: and non-image data: addresses. A link that is kept opens in the
// system browser through the shell's navigation lock; the view itself never leaves our origin.
const md = new MarkdownIt({ html: false, linkify: true, typographer: true })

export function renderMarkdown(text: string): string {
  return md.render(text)
}
