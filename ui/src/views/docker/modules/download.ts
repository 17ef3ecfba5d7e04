/**
 * Saves a generated text as a file through the page's own download: the window puts it into the
 * user's download folder and gives it a name of its own when one is taken.
 */
export function downloadText(name: string, text: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }))
  const a = document.createElement('a')
  a.href = url
  a.download = name
  a.click()
  setTimeout(() => URL.revokeObjectURL(url), 1000)
}
