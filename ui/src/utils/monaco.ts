// The one Monaco set-up: the ESM build with its editor worker bundled as a file of our own, so
// the page's content policy needs no blob: or eval.
import * as monaco from 'monaco-editor/esm/vs/editor/editor.api'
import 'monaco-editor/esm/vs/basic-languages/yaml/yaml.contribution'
import 'monaco-editor/esm/vs/editor/contrib/find/browser/findController'
import 'monaco-editor/esm/vs/editor/contrib/folding/browser/folding'
import EditorWorker from 'monaco-editor/esm/vs/editor/editor.worker?worker'

const scope = self as unknown as { MonacoEnvironment?: { getWorker: () => Worker } }
scope.MonacoEnvironment ??= { getWorker: () => new EditorWorker() }

export { monaco }
