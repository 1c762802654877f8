// What the screen says about sharing a list.
export const UNSHARE_GROUP_REMAINS = "v2_scope_unshare_group_remains";

export interface ShareNotice {
  title: string;
  body?: string;
  // Offered when trying again can end differently.
  retry?: () => void;
}

export const sharedText = (name: string) => `${name} is shared`;

// After invitations went out: all of them, or how many did not.
export function invitationNotice(name: string, failed: number): ShareNotice {
  if (!failed) return { title: `${name}: invitation sent` };
  return {
    title: `${name}: invitation not sent to everyone`,
    body: `${failed === 1 ? "One invitation" : `${failed} invitations`} didn't go out. Add them again from People…`,
  };
}

export const stopSharingText = (name: string) => `${name} becomes one of your own lists again. It leaves the devices of everyone else in it.`;
export const stoppedText = (name: string) => `${name} isn't shared anymore`;
export const leaveText = (name: string) =>
  `${name} and its tasks leave all your devices, and changes you haven't sent yet are discarded. Whoever shared it can add you again.`;
export const leftText = (name: string) => `You left ${name}`;
