import { useMutation, useQueryClient, type QueryKey } from '@tanstack/react-query'

/** A mutation of `fn` that refreshes the queries under each of `keys` once it succeeds. */
export function useInvalidating<TArg, TResult>(fn: (arg: TArg) => Promise<TResult>, keys: QueryKey[]) {
  const client = useQueryClient()
  return useMutation({
    mutationFn: fn,
    onSuccess: async () => {
      await Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey })))
    },
  })
}
