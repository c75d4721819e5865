export { UpdateBanner } from './UpdateBanner'
