import { QueryClient } from '@tanstack/react-query'
import { waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { renderHookWithApp } from '@/test/render'
import { useComputerScan } from './computerScan'

const memory = vi.hoisted(() => ({ read: vi.fn<() => Promise<unknown>>() }))
const scans = vi.hoisted(() => ({ count: 0 }))
// the real hook is a query of the category; the read's answer is the test's
vi.mock('@/features/memory', async () => {
  const { useQuery } = await import('@tanstack/react-query')
  return { useWorkerMemory: (category: string) => useQuery({ queryKey: ['worker-memory', category], queryFn: memory.read, retry: false }) }
})
vi.mock('./api', () => ({
  scanComputer: () => {
    scans.count++
    return Promise.reject(new Error('refused'))
  },
}))

function mount() {
  const { client, ...view } = renderHookWithApp(() => useComputerScan(), { client: new QueryClient(), locale: 'keys' })
  return { client, view }
}

describe('computer scan', () => {
  beforeEach(() => {
    scans.count = 0
  })

  it.each([
    ['an empty category', { entries: [] }, 1],
    ['an answer without entries', {}, 1],
    ['a filled category', { entries: [{ key: 'os', value: 'Linux' }] }, 0],
  ])('%s', async (_name, answer, want) => {
    memory.read.mockResolvedValue(answer)
    const { client } = mount()
    await waitFor(() => expect(client.getQueryState(['worker-memory', 'computer'])?.status).toBe('success'))
    await waitFor(() => expect(scans.count).toBe(want))
  })

  it('a failed read asks for no scan', async () => {
    memory.read.mockRejectedValue(new Error('offline'))
    const { client } = mount()
    await waitFor(() => expect(client.getQueryState(['worker-memory', 'computer'])?.status).toBe('error'))
    expect(scans.count).toBe(0)
  })

  it('asks once per mount, even when the category reads empty again', async () => {
    memory.read.mockResolvedValue({ entries: [] })
    const { client, view } = mount()
    await waitFor(() => expect(scans.count).toBe(1))
    memory.read.mockResolvedValue({ entries: [{ key: 'os', value: 'Linux' }] })
    await client.refetchQueries()
    memory.read.mockResolvedValue({ entries: [] })
    await client.refetchQueries()
    view.rerender()
    expect(scans.count).toBe(1)
    view.unmount()
    mount()
    await waitFor(() => expect(scans.count).toBe(2))
  })
})
