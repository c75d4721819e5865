export { MediaProvider, useMediaActions, useMediaState } from './MediaProvider'
