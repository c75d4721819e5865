// The recap area's pages load lazily from the route table; the meeting card is its own window.
export { MeetingCardWindow } from './MeetingCardWindow'
export {
  recapApi,
  recapKeys,
  recapStatusTone,
  recapStepLabel,
  useRecapList,
  type Recap,
  type RecapPatch,
  type RecapStatus,
} from './api'
