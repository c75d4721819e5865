// The type of the texts: each area's texts.en.ts adds its sections to `Texts` (declaration merging),
// so `t()` accepts exactly the keys the English files hold.

// eslint-disable-next-line @typescript-eslint/no-empty-object-type -- filled by the areas' files
export interface Texts {}

/** The shape a French file repeats: the same keys, every leaf a text. */
export type TextsShape<T> = { [K in keyof T]: T[K] extends string ? string : TextsShape<T[K]> }

type Leaves<T, P extends string = ''> = {
  [K in keyof T & string]: T[K] extends string ? `${P}${K}` : Leaves<T[K], `${P}${K}.`>
}[keyof T & string]

/** Every dotted key that names a text ("sidebar.today"). */
export type TextKey = Leaves<Texts>
