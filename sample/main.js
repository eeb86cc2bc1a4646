// The sample app. It draws nothing (the host has no screen to draw on); it
// says on standard output what it does: it counts its launches in the
// key-value store, shows its device identifier and the URL or notification
// that launched it, and prints every push and url event it receives.
// Checked against the host's declarations (types/quorin.d.ts) by
// scripts/check_types.sh.
// @ts-check
(function () {
  'use strict';

  function say() {
    console.log('[sample] ' + Array.prototype.join.call(arguments, ' '));
  }

  /** @param {unknown} value */
  function text(value) {
    return JSON.stringify(value);
  }

  /** @param {Quorin.KeyValueStore} store */
  function countLaunch(store) {
    store.getMany(['launchCount'], function (errors, pairs) {
      if (errors) {
        say('could not read the launch count:', text(errors));
        return;
      }
      var stored = pairs && pairs[0] ? pairs[0][1] : null;
      var count = (stored ? parseInt(stored, 10) || 0 : 0) + 1;
      store.setMany([['launchCount', String(count)]], function (setErrors) {
        if (setErrors) {
          say('could not save the launch count:', text(setErrors));
        } else {
          say('launch number', count);
        }
      });
    });
  }

  /**
   * @template {keyof Quorin.Events} M
   * @template {keyof Quorin.Events[M]} E
   * @param {M} moduleName
   * @param {E} eventName
   * @param {(payload: Quorin.Events[M][E]) => void} [print]
   */
  function listen(moduleName, eventName, print) {
    Host.addListener(moduleName, eventName, function (payload) {
      say(String(eventName) + ':', text(payload));
      if (print) print(payload);
    });
  }

  Host.registerComponent('Quorin', function (initialProperties, rootTag) {
    var modules = Host.modules;
    say('started with', text(initialProperties), 'in root view', rootTag);
    listen('Linking', 'url');
    listen('PushNotifications', 'remoteNotificationsRegistered');
    listen('PushNotifications', 'remoteNotificationRegistrationError');
    listen('PushNotifications', 'localNotificationReceived');
    listen('PushNotifications', 'remoteNotificationReceived', function (notification) {
      // Nothing is fetched: the background work ends at once.
      modules.PushNotifications.finishRemoteNotification(notification.notificationId, 'noData');
    });

    countLaunch(modules.KeyValueStore);
    say('device identifier', modules.DeviceFacts.deviceIdentifier);

    modules.Linking.getInitialURL().then(function (url) {
      say('launch URL', text(url));
    });
    modules.PushNotifications.getInitialNotification().then(function (notification) {
      say('launch notification', text(notification));
    });
  });
})();
