// English texts of the skills list and editor.
export const en = {
  skills: {
    newSkill: 'New skill',
    noSkills: 'No skills yet',
    noSkillsDescription: 'WYK saves solutions here as it learns. You can also add one manually.',
    searchPlaceholder: 'Search skills…',
    noMatching: 'No matching skills',
    noMatchingDescription: 'Try a different search.',
    clearSearch: 'Clear search',
    used: 'Used',
    skillDeleted: 'Skill deleted',
    skillDeleteError: 'Failed to delete skill',
    problem: 'Problem',
    solution: 'Solution',
    deleteConfirm: 'Delete?',
    deleting: 'Deleting...',
    editSkill: 'Edit Skill',
    skillId: 'Skill ID',
    skillIdHint: 'lowercase, hyphens allowed',
    titleLabel: 'Title',
    category: 'Category',
    icon: 'Icon',
    iconHint: 'emoji',
    tags: 'Tags',
    saveChanges: 'Save Changes',
    createSkill: 'Create Skill',
    skillUpdated: 'Skill updated',
    skillUpdateError: 'Failed to update skill',
    skillIdRequired: 'Skill ID is required',
    skillCreated: 'Skill created',
    skillCreateError: 'Failed to create skill',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
