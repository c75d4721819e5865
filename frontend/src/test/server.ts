import { setupServer } from 'msw/node'

export const server = setupServer()
export const BACKEND = 'http://127.0.0.1:18741'
