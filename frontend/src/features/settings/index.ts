// What the other areas use of the settings area (its pages load lazily from the route table).
export { usePlatform } from './usePlatform'
export { allowedFolders, foldersText, withFolder } from './allowedFolders'
export { useFolderDialog } from './folderDialog'
export { SettingsCard, SettingsPage, SettingsPageHeader, SettingsRow, SettingsRowDescription, SettingsRowInfo, SettingsSection } from './rows'
