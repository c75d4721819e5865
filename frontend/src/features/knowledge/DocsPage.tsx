export { default } from './docs/DocumentsPage'
