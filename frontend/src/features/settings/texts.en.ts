// English texts of the settings area.
export const en = {
  settings: {
    language: 'Language',
    languageDescription: 'Choose the interface language',
    languageSystem: 'System (auto-detect)',
    languageEn: 'English',
    languageFr: 'French',
    profileSectionTitle: 'Profile',
    profilePageDescription: 'Manage your personal information and preferences.',
    profileImage: 'Profile Image',
    profileImageDescription: 'Upload a profile picture.',
    firstName: 'First Name',
    firstNameDescription: 'Your first name',
    lastName: 'Last Name',
    lastNameDescription: 'Your last name',
    emailDescription: 'Your email address is managed by your Orvik account.',
    preferencesSectionTitle: 'Preferences',
    profileUpdated: 'Profile updated',
    profileUpdateError: 'Failed to update profile',
    profileImageUpdating: 'Updating profile picture...',
    profileImageUpdated: 'Profile picture updated',
    profileImageUpdateError: 'Failed to update profile picture',
    profileImageRemoving: 'Removing profile picture...',
    profileImageRemoved: 'Profile picture removed',
    profileImageRemoveError: 'Failed to remove profile picture',
  },
  onboarding: {
    discoveryNarrationName: 'I see your name is {{name}}',
    discoveryNarrationMachine: "You're on {{machine}} running {{os}}",
    discoveryNarrationTools: 'I found {{count}} developer tools',
    discoveryNarrationProjects: 'I see {{count}} projects on your machine',
    discoveryNarrationApps: 'You have {{count}} applications installed',
    discoveryNarrationBookmarks: 'I indexed {{count}} bookmarks',
    discoveryNarrationHistory: 'I spotted {{count}} recent sites in your history',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
