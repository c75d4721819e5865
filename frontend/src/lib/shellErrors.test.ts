import { dictionaries, englishTexts, translate, type TextKey, type TextParams } from '@/i18n/i18n'
import { shellText, shownErrorText } from './shellErrors'

const french = (key: TextKey, params?: TextParams) => translate(dictionaries.fr, 'fr', key, params)

describe('the shell’s error texts where they are shown', () => {
  it.each([
    ['recording already in progress', 'Un enregistrement est déjà en cours.'],
    ['recording is already paused', 'L\'enregistrement est déjà en pause.'],
    ['open_path: path does not exist: /home/ada/a: b.pdf', 'Ce chemin n\'existe pas : /home/ada/a: b.pdf'],
    [
      'open_path: refusing to open /home/ada/run.sh: the file is executable',
      'Ouverture de /home/ada/run.sh refusée : le fichier est exécutable',
    ],
    ['cmd start spawn failed: No such file or directory', 'Aucune application n\'a pu l\'ouvrir : aucun fichier ou dossier de ce nom'],
    ['Failed to read /tmp/x.png: file is larger than 64 MiB', 'Impossible de lire /tmp/x.png : le fichier dépasse 64 Mio'],
    ['mkdir recordings: Permission denied', 'Le dossier des enregistrements n\'a pas pu être créé : permission refusée'],
    ['mic play: Connection refused', 'Le micro n\'a pas pu démarrer : Connection refused'],
    // a failed stop that still names its file: its reason told too, the file kept
    ['no recording in progress (file_path: /r/rec-1.wav)', 'Aucun enregistrement en cours. (fichier : /r/rec-1.wav)'],
    // anything else (a backend's refusal, already in the page's language) as it is
    ['Dossier introuvable : /x', 'Dossier introuvable : /x'],
    ['recording already in progress!', 'recording already in progress!'],
  ])('%j', (shell, fr) => {
    expect(shellText(shell, french)).toBe(fr)
    // in English the shell's own text shows, as it gave it
    expect(shellText(shell, englishTexts.t)).toBe(shell)
  })

  it('reads the text of a rejection, an Error or a plain string', () => {
    expect(shownErrorText(new Error('no recording in progress'), french)).toBe('Aucun enregistrement en cours.')
    expect(shownErrorText('recording is not paused', french)).toBe('L\'enregistrement n\'est pas en pause.')
  })
})
