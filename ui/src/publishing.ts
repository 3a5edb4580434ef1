import { useCallback, useRef } from 'react';
import { asProblem, deleteSelf, openUrl, publish, publishDirect } from './commands';
import { removalState } from './screens/DoneScreen';
import { hasText, isQuickChange, type Publication, type Screen, type Site } from './types';

const COMMAND = { actions: publish, direct: publishDirect };

/**
 * Runs a publication from the click to its end, showing each screen on the way: the working
 * screen; then the sign-in screen when GitHub wants it, the error screen on a failure, or the
 * done screen. A full publication opens the new address and has the app remove itself, the done
 * screen following the removal; a quick change keeps the app.
 */
export function usePublish(show: (screen: Screen) => void): (publication: Publication) => Promise<void> {
  const round = useRef(0);
  return useCallback(
    async (publication: Publication) => {
      round.current += 1;
      show({ name: 'working', publication, round: round.current });
      const { project, protect, route } = publication;
      let site: Site;
      try {
        const answer = await COMMAND[route](project.owner, project.name, protect);
        site = answer ?? { address: null, password: null, manual: false };
      } catch (error) {
        const problem = asProblem(error);
        if (problem.code === 'github-signed-out') show({ name: 'github' });
        else if (problem.code === 'github-needs-workflow') show({ name: 'github', again: publication });
        else show({ name: 'error', publication, problem });
        return;
      }
      if (isQuickChange(publication)) {
        show({ name: 'done', site, deleted: 'no' });
        return;
      }
      if (hasText(site.address)) openUrl(site.address);
      show({ name: 'done', site, deleted: 'deleting' });
      try {
        const how = await deleteSelf();
        show({ name: 'done', site, deleted: how === 'dmg' ? 'dmg' : 'yes' });
      } catch (error) {
        show({ name: 'done', site, deleted: removalState(asProblem(error).code) });
      }
    },
    [show],
  );
}
