export { BackendHealthGuard } from './BackendHealthGuard'
