import { defineConfig } from '@playwright/test'

// The stand-in backend listens on a fixed port, so the browser tests run one at a time.
export default defineConfig({
  testDir: './e2e',
  testMatch: '**/*.spec.ts',
  fullyParallel: false,
  workers: 1,
  retries: 0,
  // ceilings, not speed checks: with every shard running, a file takes four to five times as long as alone, and
  // the longest flows (skills, the memory centre) took 15 s alone and over 60 s there
  timeout: 180_000,
  // a page's answer can take longer than the default 5 s when the machine is busy
  expect: { timeout: 20_000 },
  reporter: [['list']],
  use: {
    headless: true,
    launchOptions: {
      executablePath: process.env.WYK_CHROMIUM ?? '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  },
})
