// The launcher's frameless window is moved, sized and closed by the page; a plain browser tab
// has no window of its own to operate.
export { hasPlatformGlobals, windowOperation, type WindowOperation } from '../commands';
