// A product opens at an address of its own scheme, handed to the desktop; a product that does not
// open says so itself.
export { openProductUrl } from '../commands';
