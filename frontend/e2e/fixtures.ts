import { test as base } from '@playwright/test'
import { Standin } from './standin'

export const test = base.extend<object, { standin: Standin }>({
  standin: [
    async ({}, use) => {
      const standin = new Standin()
      await standin.start()
      await use(standin)
      await standin.dispose()
    },
    { scope: 'worker' },
  ],
})

export { expect } from '@playwright/test'
