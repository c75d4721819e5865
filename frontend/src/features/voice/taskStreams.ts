// The output of background task runs streamed over /ws, folded into one store per page keyed by task id.
import { useCallback, useRef, useState } from 'react'

export interface TaskStream {
  taskId: string
  title: string
  status: 'streaming' | 'done' | 'error'
  chunks: string[]
  fullText: string
  resultPreview?: string
  conversationId?: string
  success?: boolean
  error?: string
}

export function useTaskStreams() {
  const streams = useRef(new Map<string, TaskStream>()).current
  const [, setVersion] = useState(0)
  const bump = useCallback(() => setVersion((v) => v + 1), [])

  const handleTaskStreamStart = useCallback(
    ({ task_id, title }: { task_id: string; title: string }) => {
      streams.set(task_id, { taskId: task_id, title, status: 'streaming', chunks: [], fullText: '' })
      bump()
    },
    [streams, bump],
  )
  const handleTaskStreamChunk = useCallback(
    ({ task_id, chunk }: { task_id: string; chunk: string }) => {
      const s = streams.get(task_id)
      if (!s) return
      s.chunks.push(chunk)
      s.fullText += chunk
      bump()
    },
    [streams, bump],
  )
  const handleTaskStreamDone = useCallback(
    (e: { task_id: string; result_preview?: string; conversation_id?: string; success: boolean }) => {
      const s = streams.get(e.task_id) ?? { taskId: e.task_id, title: '', status: 'done', chunks: [], fullText: '' }
      s.status = 'done'
      s.resultPreview = e.result_preview
      s.conversationId = e.conversation_id
      s.success = e.success
      streams.set(e.task_id, s)
      bump()
    },
    [streams, bump],
  )
  const handleTaskStreamError = useCallback(
    ({ task_id, error }: { task_id: string; error: string }) => {
      const s = streams.get(task_id) ?? { taskId: task_id, title: '', status: 'error', chunks: [], fullText: '' }
      s.status = 'error'
      s.error = error
      streams.set(task_id, s)
      bump()
    },
    [streams, bump],
  )
  const clearStream = useCallback(
    (taskId: string) => {
      if (streams.delete(taskId)) bump()
    },
    [streams, bump],
  )
  return { streams, handleTaskStreamStart, handleTaskStreamChunk, handleTaskStreamDone, handleTaskStreamError, clearStream }
}
