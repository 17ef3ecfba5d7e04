/**
 * The session form's dialog: as wide as the window up to 800 px, and held at a fixed distance from
 * the window's top. Its tabs differ in height; centred, the dialog grew and shrank about its middle
 * and its tab row moved under the pointer with each switch of tab.
 */
export const SESSION_DIALOG_STYLE = 'width: 100%; max-width: 800px; align-self: flex-start; margin-top: 48px; margin-bottom: 48px'
