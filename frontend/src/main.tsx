import './index.css'
import { bootstrap } from './app/bootstrap'

void bootstrap()
