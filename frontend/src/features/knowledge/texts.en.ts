// English texts of the knowledge area.
export const en = {
  docs: {
    title: 'Docs',
    tagline: 'All your files, at your fingertips',
    newFolder: 'New folder',
    back: 'Back',
    searchPlaceholder: 'Search…',
    globalShortcut: 'Global shortcut: {{combo}}',
    emptyFolder: 'Empty folder',
    cardView: 'Card view',
    listView: 'List view',
    showInFolder: 'Show in folder',
    showInFinder: 'Show in Finder',
    download: 'Download',
    documentPreview: 'Document preview',
    fromOrvik: 'From Orvik',
    searchingComputer: 'Searching your computer…',
    elsewhereNoMatches: 'Elsewhere on your computer — no matches for "{{query}}"',
    elsewhereCount: 'Elsewhere on your computer ({{count}})',
    menu: {
      rename: 'Rename',
      move: 'Move',
      openWithDefault: 'Open with default app',
      showInFinder: 'Show in Finder',
      uploadToTolmar: 'Upload to Tolmar',
      uploading: 'Uploading…',
      delete: 'Delete',
    },
    deleteDialog: {
      titleFolder: 'Delete folder',
      titleFile: 'Delete file',
      confirmPrefix: 'Are you sure you want to delete',
      confirmSuffix: '?',
      folderContents: ' All contents of the folder will be deleted.',
      irreversible: ' This action is irreversible.',
      cancel: 'Cancel',
      confirm: 'Delete',
    },
    renameDialog: {
      title: 'Rename',
      descriptionPrefix: 'Enter a new name for',
      descriptionSuffix: '.',
      cancel: 'Cancel',
      confirm: 'Rename',
    },
    newFolderDialog: {
      title: 'New folder',
      description: 'Enter the name of the new folder.',
      placeholder: 'Folder name',
      cancel: 'Cancel',
      create: 'Create',
    },
    moveDialog: {
      title: 'Move',
      descriptionPrefix: 'Select the destination folder for',
      descriptionSuffix: '.',
    },
    phase: {
      scanning: 'Indexing files',
      describing_images: 'Analyzing images',
      embedding_backfill: 'Building search vectors',
    },
    progress: {
      failed: '{{count}} failed',
      failedTooltip: "Files we couldn't read or describe — will retry only if you re-save them",
    },
    category: {
      all: 'All',
      documents: 'Documents',
      orvik: 'Orvik',
      images: 'Images',
      code: 'Code',
      data: 'Data',
      media: 'Media',
      other: 'Other',
    },
    tier: {
      title: 'Title match',
      fts: 'Content match',
      vision: 'Visual match',
      semantic: 'Semantic',
      vision_semantic: 'Visual semantic',
      system: 'System',
    },
    group: {
      onDevice: 'On this device',
      cloudOrvik: 'Cloud — Orvik',
    },
    results: {
      searching: 'Searching… ({{done}}/{{total}} sources)',
      noResults: 'No results for "{{query}}"',
      count: 'Search results ({{count}})',
      showAll: 'Show all {{count}}',
    },
    completion: {
      done: 'Indexing complete',
      doneWith: 'Indexing complete — {{summary}}',
      indexed: '{{count}} indexed',
      described: '{{count}} described',
      failed: '{{count}} failed',
    },
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
